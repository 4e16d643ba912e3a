// The limit the expander is measured against: a minimal single-thread
// program that writes the box streams of the benchmark hierarchy of
// `okvgen bench DIR B NX NY TX TY` exactly as trovask writes them (same
// records, same order, same packed bytes), with nothing but the transform,
// the encoding and 64 KiB writes.
//
//   trovask_limit OUTDIR B NX NY TX TY
//
// writes OUTDIR/m0_bxx .. OUTDIR/m3_bxx; bench/trovask_limit.sh compares
// them byte for byte with trovask's streams.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int masks = 4;
constexpr std::size_t buffer_bytes = 64 * 1024;

struct Out {
    int fd = -1;
    unsigned char buf[buffer_bytes];
    std::size_t used = 0;

    void flush() {
        for (std::size_t done = 0; done < used;) {
            const ssize_t n = write(fd, buf + done, used - done);
            if (n <= 0) {
                std::perror("write");
                std::exit(1);
            }
            done += static_cast<std::size_t>(n);
        }
        used = 0;
    }
};

// One GEO_BXX record (xl, xr, yb, yt, term_no 0) in the packed nibble form:
// the first field without a lead nibble when it is not negative, every
// later one after a separator (14) or a minus (13), base-13 digits least
// significant first; the trailing zero term_no is never written; the end
// nibble 15, after a padding 14 when the record would end on a full byte.
// A zero coordinate is deferred as the encoding asks: it is written as
// "separator, 0" only when a later field follows it.
inline void put_bxx(Out &o, const int v[4]) {
    if (o.used + 32 > buffer_bytes) o.flush();
    unsigned char *p = o.buf + o.used;
    unsigned acc = 0;  // pending high nibble, valid when half is set
    bool half = false;
    auto nib = [&](unsigned n) {
        if (half) {
            *p++ = static_cast<unsigned char>(acc | n);
            half = false;
        } else {
            acc = n << 4;
            half = true;
        }
    };
    bool emitted = false;
    int zeros = 0;
    for (int f = 0; f < 4; ++f) {
        long long x = v[f];
        if (x == 0) {
            ++zeros;
            continue;
        }
        for (; zeros; --zeros) {
            if (emitted) nib(14);
            nib(0);
            emitted = true;
        }
        if (x < 0) {
            nib(13);
            x = -x;
        } else if (emitted) {
            nib(14);
        }
        emitted = true;
        while (x >= 13) {
            nib(static_cast<unsigned>(x % 13));
            x /= 13;
        }
        nib(static_cast<unsigned>(x));
    }
    if (!half) nib(14);
    nib(15);
    o.used = static_cast<std::size_t>(p - o.buf);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: trovask_limit OUTDIR B NX NY TX TY\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int b = std::atoi(argv[2]), nx = std::atoi(argv[3]), ny = std::atoi(argv[4]);
    const int tx = std::atoi(argv[5]), ty = std::atoi(argv[6]);

    static Out out[masks];
    for (int m = 0; m < masks; ++m) {
        const std::string path = dir + "/m" + std::to_string(m) + "_bxx";
        out[m].fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
        if (out[m].fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
    }

    // The leaf's boxes and the hierarchy as okvgen bench makes them: the
    // leaf turned by a quarter (x' = -y, y' = x) in an NX x NY array of
    // pitch 2B + 2, that in a TX x TY array of the middle cell's span.
    const int pitch = 2 * b + 2;
    const int span_x = nx * pitch + 10, span_y = ny * pitch + 10;
    for (int i = 0; i < b; ++i) {
        const int mask = i % 4, xl = 2 * i, xr = 2 * i + 1, yb = 0, yt = 3 + i % 5;
        Out &o = out[mask];
        for (int ix = 0; ix < nx; ++ix)
            for (int iy = 0; iy < ny; ++iy)
                for (int jx = 0; jx < tx; ++jx) {
                    const int x0 = ix * pitch + jx * span_x;
                    for (int jy = 0; jy < ty; ++jy) {
                        const int y0 = iy * pitch + jy * span_y;
                        const int rec[4] = {x0 - yt, x0 - yb, y0 + xl, y0 + xr};
                        put_bxx(o, rec);
                    }
                }
    }
    for (Out &o : out) {
        o.flush();
        close(o.fd);
    }
    return 0;
}
