// The picture of an expanded layout cell as SVG: the boxes of every mask's
// "%s_bxx" stream and the polygons of its "%s_nxx" stream, one group and
// one colour per mask, the cell's bounding box, the expansion window when
// the run had one, and a legend of the mask names. The picture's viewBox
// is the bounding box in the coordinates of the streams (scaled by the
// number of samples when the run scaled them); y grows upwards as in the
// layout.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "okvdump.h"

namespace okvdump {

namespace {

const char *const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
                               "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#637939"};

std::string xml_text(const std::string &s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters have no place in XML 1.0 text.
            out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return out;
}

struct Rect {
    long long xl, xr, yb, yt;
};

std::string rect_element(const Rect &r, const std::string &attributes) {
    return "<rect x=\"" + std::to_string(r.xl) + "\" y=\"" + std::to_string(r.yb) + "\" width=\"" +
           std::to_string(r.xr - r.xl) + "\" height=\"" + std::to_string(r.yt - r.yb) + "\"" + attributes + "/>";
}

// One mask's shapes as SVG elements, with their numbers.
struct Layer {
    std::string name;
    std::string elements;
    long boxes = 0, polygons = 0;
};

// The stream's records: false when it cannot be opened or read.
bool read_boxes(const OpenCell &cell, const std::string &stream, Layer &layer) {
    current_path = cell.path(stream);
    DmStreamKey *s = dmOpenStream(cell.key(), stream.c_str(), "r");
    if (!s) return false;
    while (dmGetDesignData(s, GEO_BXX) > 0) {
        const auto &b = geo_bxx;
        layer.elements += rect_element({b.xl, b.xr, b.yb, b.yt}, "") + "\n";
        ++layer.boxes;
    }
    dmCloseStream(s, DM_COMPLETE);
    return true;
}

bool read_polygons(const OpenCell &cell, const std::string &stream, Layer &layer) {
    current_path = cell.path(stream);
    DmStreamKey *s = dmOpenStream(cell.key(), stream.c_str(), "r");
    if (!s) return false;
    while (dmGetDesignData(s, GEO_NXX_HEAD) > 0) {
        const int count = geo_nxx_head.no_xy;
        std::string points;
        int i = 0;
        for (; i < count && dmGetDesignData(s, GEO_NXX_POINT) > 0; ++i) {
            if (i) points += ' ';
            points += real_text(geo_nxx_point.x) + "," + real_text(geo_nxx_point.y);
        }
        if (i < count) {
            if (!failed)
                report(current_path + ": a header of " + std::to_string(count) + " points is followed by " +
                       std::to_string(i));
            break;
        }
        layer.elements += "<polygon points=\"" + points + "\"/>\n";
        ++layer.polygons;
    }
    dmCloseStream(s, DM_COMPLETE);
    return true;
}

bool read_info(const OpenCell &cell, int format, const char *stream) {
    current_path = cell.path("info");
    DmStreamKey *s = dmOpenStream(cell.key(), stream, "r");
    if (!s) return false;
    const bool ok = dmGetDesignData(s, format) > 0;
    dmCloseStream(s, DM_COMPLETE);
    return ok;
}

}  // namespace

void write_svg(const Target &target, const std::string &path) {
    const OpenCell cell(target);
    if (!cell.key()) {
        failed = true;
        return;
    }
    const auto *process = static_cast<DmProcessData *>(dmGetMetaDesignData(DM_META_PROCESS, cell.project()));
    if (!process || !read_info(cell, GEO_INFO, "info")) {
        failed = true;
        return;
    }
    Rect bbox{geo_info.bxl, geo_info.bxr, geo_info.byb, geo_info.byt};
    // The window and the number of samples of the last run; a run without
    // a window records the bounding box itself.
    bool has_window = false;
    Rect window{};
    if (cell.size("info") >= 276) {
        if (!read_info(cell, GEO_INFO3, "info3")) {
            failed = true;
            return;
        }
        const long long scale = geo_info3.samples > 1 ? geo_info3.samples : 1;
        bbox = {bbox.xl * scale, bbox.xr * scale, bbox.yb * scale, bbox.yt * scale};
        window = {geo_info3.xl, geo_info3.xr, geo_info3.yb, geo_info3.yt};
        has_window = window.xl != bbox.xl || window.xr != bbox.xr || window.yb != bbox.yb || window.yt != bbox.yt;
    }

    std::vector<Layer> layers;
    for (int i = 0; i < process->nomasks; ++i) {
        const std::string name = process->mask_name[i];
        const bool boxes = cell.size(name + "_bxx") >= 0, polygons = cell.size(name + "_nxx") >= 0;
        if (!boxes && !polygons) continue;
        Layer layer{name, "", 0, 0};
        if ((boxes && !read_boxes(cell, name + "_bxx", layer)) ||
            (polygons && !read_polygons(cell, name + "_nxx", layer)))
            failed = true;
        layers.push_back(std::move(layer));
    }
    current_path.clear();
    if (failed) return;
    if (layers.empty()) {
        report("cell '" + target.cell + "' has no mask streams: expand it with trovask first");
        return;
    }

    const long long w = std::max(1LL, bbox.xr - bbox.xl), h = std::max(1LL, bbox.yt - bbox.yb);
    const long long longest = std::max(w, h);
    const double font = static_cast<double>(longest) / 40;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           std::to_string(std::max(1LL, 800 * w / longest)) + "\" height=\"" +
           std::to_string(std::max(1LL, 800 * h / longest)) + "\" viewBox=\"" + std::to_string(bbox.xl) + " " +
           std::to_string(-bbox.yt) + " " + std::to_string(w) + " " + std::to_string(h) + "\">\n";
    svg += "<title>" + xml_text(target.cell) + "</title>\n";
    svg += "<style>rect, polygon { vector-effect: non-scaling-stroke; stroke-width: 1px; }</style>\n";
    // The layout's y axis points up, the picture's down.
    svg += "<g id=\"layout\" transform=\"scale(1 -1)\">\n";
    svg += rect_element(bbox, " id=\"bbox\" fill=\"none\" stroke=\"black\"") + "\n";
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const char *colour = palette[i % std::size(palette)];
        svg += "<g id=\"mask-" + std::to_string(i) + "\" class=\"mask\" fill=\"" + colour +
               "\" fill-opacity=\"0.45\" stroke=\"" + colour + "\">\n<title>" + xml_text(layers[i].name) +
               "</title>\n" + layers[i].elements + "</g>\n";
    }
    if (has_window)
        svg += rect_element(window, " id=\"window\" fill=\"none\" stroke=\"black\" stroke-dasharray=\"6 4\"") + "\n";
    svg += "</g>\n";

    // The legend in the top left corner, over the drawing.
    std::size_t longest_label = 0;
    std::vector<std::string> labels;
    for (const Layer &l : layers) {
        labels.push_back(l.name + " (" + std::to_string(l.boxes + l.polygons) + ")");
        longest_label = std::max(longest_label, labels.back().size());
    }
    const double x0 = static_cast<double>(bbox.xl) + font / 2, y0 = static_cast<double>(-bbox.yt) + font / 2;
    svg += "<g id=\"legend\" font-family=\"sans-serif\" font-size=\"" + real_text(font) + "\">\n";
    svg += "<rect x=\"" + real_text(x0) + "\" y=\"" + real_text(y0) + "\" width=\"" +
           real_text(font * (2.5 + 0.6 * static_cast<double>(longest_label))) + "\" height=\"" +
           real_text(font * (0.5 + 1.5 * static_cast<double>(layers.size()))) +
           "\" fill=\"white\" fill-opacity=\"0.8\" stroke=\"none\"/>\n";
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const double y = y0 + font * (0.5 + 1.5 * static_cast<double>(i));
        svg += "<rect x=\"" + real_text(x0 + font / 2) + "\" y=\"" + real_text(y) + "\" width=\"" + real_text(font) +
               "\" height=\"" + real_text(font) + "\" fill=\"" + palette[i % std::size(palette)] +
               "\" stroke=\"none\"/>";
        svg += "<text x=\"" + real_text(x0 + 2 * font) + "\" y=\"" + real_text(y + 0.85 * font) + "\">" +
               xml_text(labels[i]) + "</text>\n";
    }
    svg += "</g>\n</svg>\n";

    // Written next to its place and renamed over it: a failed write never
    // leaves half a picture.
    const std::string temporary = path + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << svg;
    out.close();
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        report(path + ": cannot be written");
    }
}

}  // namespace okvdump
