// The picture of an expanded layout cell as SVG: the boxes of every mask's
// "%s_bxx" stream and the polygons of its "%s_nxx" stream, one group and
// one colour per mask, the cell's bounding box, the expansion window when
// the run had one, and beside the drawing a legend of the mask names. The
// drawing's viewBox is the bounding box in the coordinates of the streams
// (scaled by the number of samples when the run scaled them); y grows
// upwards as in the layout.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "designdata/internal.h"
#include "okvdump.h"

namespace okvdump {

namespace {

const char *const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
                               "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#637939"};

// A name as the picture shows it. The file declares UTF-8, which a name's
// bytes need not be, and XML 1.0 admits no control characters: every byte
// outside printable ASCII is shown as the four characters \xHH.
std::string printable(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            const char escape[] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
            out.append(escape, sizeof escape);
        }
    }
    return out;
}

// Printable text as XML character data or attribute value.
std::string xml_text(const std::string &s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string rect_element(const Area &r, const std::string &attributes) {
    return "<rect x=\"" + real_text(r.xl) + "\" y=\"" + real_text(r.yb) + "\" width=\"" + real_text(r.xr - r.xl) +
           "\" height=\"" + real_text(r.yt - r.yb) + "\"" + attributes + "/>";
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
        layer.elements += rect_element({static_cast<double>(b.xl), static_cast<double>(b.xr),
                                        static_cast<double>(b.yb), static_cast<double>(b.yt)},
                                       "") +
                          "\n";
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

// The legend's measures in pixels of the picture: a row per mask, a
// swatch and its label; a label's width is estimated per character.
constexpr double font_size = 14, row_height = 21, padding = 7, char_width = 8, gap = 14;

// The drawing, at most 800 pixels on its longer side, and the legend in a
// margin to its right.
std::string picture(const std::string &cell_name, const LastRun &run, const std::vector<Layer> &layers) {
    const Area &bbox = run.bbox;
    const double w = std::max(1.0, bbox.xr - bbox.xl), h = std::max(1.0, bbox.yt - bbox.yb);
    const double longest = std::max(w, h);
    const double drawing_w = std::max(1.0, std::round(800 * w / longest));
    const double drawing_h = std::max(1.0, std::round(800 * h / longest));

    std::vector<std::string> labels;
    std::size_t longest_label = 0;
    for (const Layer &l : layers) {
        labels.push_back(printable(l.name) + " (" + std::to_string(l.boxes + l.polygons) + ")");
        longest_label = std::max(longest_label, labels.back().size());
    }
    const double legend_x = drawing_w + gap;
    const double legend_w = 2 * padding + font_size * 1.5 + char_width * static_cast<double>(longest_label);
    const double legend_h = 2 * padding + row_height * static_cast<double>(layers.size());
    const double total_w = legend_x + legend_w, total_h = std::max(drawing_h, legend_h);

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + real_text(total_w) +
           "\" height=\"" + real_text(total_h) + "\" viewBox=\"0 0 " + real_text(total_w) + " " +
           real_text(total_h) + "\">\n";
    svg += "<title>" + xml_text(printable(cell_name)) + "</title>\n";
    svg += "<style>rect, polygon { vector-effect: non-scaling-stroke; stroke-width: 1px; }</style>\n";
    svg += "<svg id=\"drawing\" x=\"0\" y=\"0\" width=\"" + real_text(drawing_w) + "\" height=\"" +
           real_text(drawing_h) + "\" viewBox=\"" + real_text(bbox.xl) + " " + real_text(-bbox.yt) + " " +
           real_text(w) + " " + real_text(h) + "\">\n";
    // The layout's y axis points up, the picture's down.
    svg += "<g id=\"layout\" transform=\"scale(1 -1)\">\n";
    svg += rect_element(bbox, " id=\"bbox\" fill=\"none\" stroke=\"black\"") + "\n";
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const char *colour = palette[i % std::size(palette)];
        svg += "<g id=\"mask-" + std::to_string(i) + "\" class=\"mask\" fill=\"" + colour +
               "\" fill-opacity=\"0.45\" stroke=\"" + colour + "\">\n<title>" + xml_text(printable(layers[i].name)) +
               "</title>\n" + layers[i].elements + "</g>\n";
    }
    if (run.windowed)
        svg += rect_element(run.window, " id=\"window\" fill=\"none\" stroke=\"black\" stroke-dasharray=\"6 4\"") +
               "\n";
    svg += "</g>\n</svg>\n";

    svg += "<g id=\"legend\" font-family=\"sans-serif\" font-size=\"" + real_text(font_size) + "\">\n";
    svg += "<rect id=\"legend-box\" x=\"" + real_text(legend_x) + "\" y=\"0\" width=\"" + real_text(legend_w) +
           "\" height=\"" + real_text(legend_h) + "\" fill=\"white\" stroke=\"#999999\"/>\n";
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const double y = padding + row_height * static_cast<double>(i);
        svg += "<rect x=\"" + real_text(legend_x + padding) + "\" y=\"" + real_text(y + 3) + "\" width=\"" +
               real_text(font_size) + "\" height=\"" + real_text(font_size) + "\" fill=\"" +
               palette[i % std::size(palette)] + "\" stroke=\"none\"/>";
        svg += "<text x=\"" + real_text(legend_x + padding + font_size * 1.5) + "\" y=\"" +
               real_text(y + font_size + 1) + "\">" + xml_text(labels[i]) + "</text>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace

void write_svg(const Target &target, const std::string &path) {
    const OpenCell cell(target);
    if (!cell.key()) {
        failed = true;
        return;
    }
    const DmProcessData *process = process_data(cell.project());
    LastRun run;
    if (!process || !read_last_run(cell, run)) {
        failed = true;
        return;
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
    const std::string svg = picture(target.cell, run, layers);

    // Only a regular file is replaced: a device, a FIFO, a directory or a
    // socket in the picture's place stays as it is. A link there is
    // replaced itself, never written through.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        report(path + ": not a regular file");
        return;
    }
    // Written as a temporary of a unique name next to its place and renamed
    // over it: a failed write never leaves half a picture, and no file
    // beside it is touched. The picture gets the permissions a new file has.
    const mode_t mask = umask(0);
    umask(mask);
    if (!_dmReplaceFile(path, ".okvdump-svg.XXXXXX", svg, 0666 & ~mask)) {
        report(path + ": cannot be written");
        return;
    }
    // The streams of a run that did not finish are empty or partial.
    if (!last_run_finished(cell)) warn(unfinished_text);
}

}  // namespace okvdump
