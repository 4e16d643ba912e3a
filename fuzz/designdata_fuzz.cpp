// Fuzz target: arbitrary bytes as a stream file, read with dmGetDesignData
// in every layout format until the stream ends or a read fails, each record
// written back with dmPutDesignData; then read record by record with the
// letters of the formats through every form of the packed reader the build
// holds (each vector form off in turn, the file's buffer read in place or a
// byte a call, records of D fields alone with and without the letter walk)
// and through the reader of the rules one nibble at a time: any difference
// of the values, the position after a record or its failure is a finding.
// The first byte picks the release and the order of the letters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "designdata/internal.h"
#include "dmpackrules.h"

namespace {

std::string last_report;

// Text buffers a little shorter than some stored names, so that cut texts
// are read too.
constexpr std::size_t kTextSize = 24;

void differs(const char *what, std::size_t record, const pack_rules::ReaderForm &form) {
    std::fprintf(stderr, "%s differs from the rules at record %zu (vectors %u, %s, %s)\n", what, record,
                 form.vectors, form.buffering == _IONBF ? "unbuffered" : "buffered",
                 form.ints ? "without the walk" : "the walk");
    std::abort();
}

// The records of bytes through the library's reader in one form against
// the rules' records.
void compare(std::vector<std::uint8_t> &bytes, const std::vector<const char *> &order,
             const std::vector<pack_rules::Record> &want, const pack_rules::ReaderForm &form) {
    FILE *fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) return;
    std::setvbuf(fp, nullptr, form.buffering, 0);
    for (std::size_t r = 0; r < want.size(); ++r) {
        const char *l = order[r % order.size()];
        const std::size_t n = std::strlen(l);
        std::vector<int> ivals(n);
        std::vector<double> reals(n);
        std::vector<char> chars(n);
        std::vector<std::vector<char>> texts(n, std::vector<char>(kTextSize));
        std::vector<_DmField> fields;
        for (std::size_t k = 0; k < n; ++k) {
            switch (l[k]) {
            case 'D':
            case 'W': fields.push_back({&ivals[k], sizeof(int)}); break;
            case 'F': fields.push_back({&reals[k], sizeof(double)}); break;
            case 'C': fields.push_back({&chars[k], 1}); break;
            default: fields.push_back({texts[k].data(), kTextSize}); break;
            }
        }
        last_report.clear();
        const int got = pack_rules::unpack(fp, l, fields.data(), form.ints);
        const pack_rules::Record &w = want[r];
        if (got != w.result) differs("the result", r, form);
        if (std::ftell(fp) != w.position) differs("the position", r, form);
        if (last_report != w.report) differs("the report", r, form);
        if (got < 0) break;
        for (std::size_t k = 0; k < n; ++k) {
            const pack_rules::Field &f = w.fields[k];
            bool same;
            switch (l[k]) {
            case 'D':
            case 'W': same = ivals[k] == f.i; break;
            case 'F': same = std::memcmp(&reals[k], &f.r, sizeof(double)) == 0; break;
            case 'C': same = chars[k] == static_cast<char>(f.i); break;
            default: same = std::memcmp(texts[k].data(), f.s.c_str(), f.s.size() + 1) == 0; break;
            }
            if (!same) differs("a value", r, form);
        }
    }
    std::fclose(fp);
}

}  // namespace

// The hook returns, so the reader's failure value is what the loop sees.
void dmError(const char *text) { last_report = text; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    static const int releases[] = {3, 301, 302};
    static FILE *sink = std::fopen("/dev/null", "wb");

    DmProjectKey project{};
    project.release = releases[data[0] % 3];
    DmCellKey cell{};
    cell.project = &project;
    DmStreamKey in{}, out{};
    in.key = out.key = &cell;
    out.fp = sink;

    std::vector<std::uint8_t> bytes(data + 1, data + size);
    for (int format = GEO_INFO; format <= GEO_ANNOTATIONS + 1; ++format) {
        in.fp = fmemopen(bytes.data(), bytes.size(), "rb");
        if (!in.fp) return 0;
        // Every successful read consumes at least one byte.
        for (std::size_t n = 0; n <= bytes.size() && dmGetDesignData(&in, format) > 0; ++n)
            dmPutDesignData(&out, format);
        std::fclose(in.fp);
    }

    // The same bytes as records of the formats' letters, in an order the
    // first byte picks, through every form and the rules.
    _dmSetRelease(&project);
    std::vector<const char *> order;
    const std::vector<std::string> &letters = pack_rules::format_letters;
    for (std::size_t k = 0; k < letters.size(); ++k)
        order.push_back(letters[(k + data[0] / 3) % letters.size()].c_str());
    const std::string stream(bytes.begin(), bytes.end());
    pack_rules::Reader rules(stream, kTextSize);
    std::vector<pack_rules::Record> want;
    // Every record read consumes at least one byte.
    for (std::size_t r = 0; r <= bytes.size() && (want.empty() || want.back().result >= 0); ++r)
        want.push_back(rules.record(order[r % order.size()]));
    for (const pack_rules::ReaderForm &form : pack_rules::reader_forms()) {
        pack_rules::Vectors setting(form.vectors);
        compare(bytes, order, want, form);
    }
    return 0;
}
