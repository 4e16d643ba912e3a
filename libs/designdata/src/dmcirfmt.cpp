// Circuit formats (100-199) as entries of the record table: model calls and
// named records with attribute texts and pair lists, net trees whose
// subnets follow their parent in the stream, a nested record tree, a
// four-word record and three raw blocks.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dmint.h"

// Each circuit format reads into and writes from one of these globals, so a get overwrites the
// last record of its kind and a put writes whatever the caller left there.
struct cir_mc cir_mc;
struct cir_fmt101 cir_fmt101;
struct cir_net cir_net;
struct cir_raw103 cir_raw103;
struct cir_fmt104 cir_fmt104;
struct cir_raw105 cir_raw105;
struct cir_raw106 cir_raw106;
struct cir_fmt107 cir_fmt107;

// Net and format-107 reads scan their attribute text into this shared buffer and then keep a saved
// copy, so the buffer holds only the most recent record's attribute.
char _dmAttributeBuffer[256];

namespace {

_DmFailure fail(int err, int format) { return _dmFormatFail(err, format); }

// ---------------------------------------------------------------- pairs

// A pair list of count entries: two zero-filled arrays, none for a count of
// 0 or less. False when memory is exhausted.
bool alloc_pairs(int count, int *&a, int *&b) {
    // Both pointers are cleared first, so a count of 0 or less, or a failed allocation, never
    // leaves stale arrays behind.
    a = b = nullptr;
    if (count <= 0) return true;
    a = static_cast<int *>(std::calloc(static_cast<std::size_t>(count), sizeof(int)));
    b = static_cast<int *>(std::calloc(static_cast<std::size_t>(count), sizeof(int)));
    if (a && b) return true;
    // When only one of the two allocations succeeded, it is freed again, so the two arrays are
    // either both present or both null.
    std::free(a);
    std::free(b);
    a = b = nullptr;
    return false;
}

// One "DD" record of a pair list: its result as _dmUnpackFields gives it.
int read_pair(FILE *fp, int &a, int &b) {
    const _DmField fields[] = {_dmIntField(a), _dmIntField(b)};
    return _dmUnpackInts(fp, fields, 2);
}

// Reads the count "DD" records of a pair list; true when all were complete.
bool read_pairs(FILE *fp, int count, int *a, int *b) {
    // Stops at the first incomplete pair; the entries after it keep the zeros that calloc gave
    // them.
    for (int i = 0; i < count; ++i)
        if (read_pair(fp, a[i], b[i]) != 2) return false;
    return true;
}

bool write_pairs(FILE *fp, int count, int *a, int *b) {
    // A positive count with a missing array counts as a write failure, so neither array is read.
    if (count > 0 && (!a || !b)) return false;
    for (int i = 0; i < count; ++i) {
        const _DmField fields[] = {_dmIntField(a[i]), _dmIntField(b[i])};
        if (_dmPackInts(fp, fields, 2) != 0) return false;
    }
    return true;
}

// --------------------------------------------- model calls and format 101

const _DmRecord mc_rec = {"SDSAD",
                          5,
                          {_dmField(cir_mc.cell_name), _dmField(cir_mc.ival),
                           _dmField(cir_mc.name2), _dmAttributeField(cir_mc.attribute),
                           _dmField(cir_mc.ndim)},
                          &cir_mc.attribute};
// The third field, n, is the count that sizes the pair list following this head.
const _DmRecord fmt101_rec = {"SAD",
                              3,
                              {_dmField(cir_fmt101.name), _dmAttributeField(cir_fmt101.attribute),
                               _dmField(cir_fmt101.n)},
                              &cir_fmt101.attribute};

// The pair list that follows the head of CIR_MC and CIR_FMT101.
struct PairList {
    // These are references, so alloc_pairs and the read loop fill the global record's own count
    // and arrays.
    int &count;
    int *&a, *&b;
};
// Any number other than CIR_MC is taken as CIR_FMT101; the table sends only these two formats
// here.
PairList pairs_of(int format) {
    if (format == CIR_MC) return {cir_mc.ndim, cir_mc.dim_a, cir_mc.dim_b};
    return {cir_fmt101.n, cir_fmt101.a, cir_fmt101.b};
}

// The head, then its pairs: the result of the last record read, 0 when the
// stream ends anywhere in it.
int get_with_pairs(FILE *fp, const _DmFormat &format, int number) {
    // A head result of 0 or less is returned unchanged, and no pairs are read.
    int n = _dmReadRecords(fp, format, number);
    if (n <= 0) return n;
    PairList p = pairs_of(number);
    // The count comes from the head just read. For example, ndim 3 reads three pair records and
    // returns 2 from the last one, while a count of 0 skips the loop and returns the head's
    // result.
    if (!alloc_pairs(p.count, p.a, p.b)) return fail(DM_ERR_NOCORE, number);
    for (int i = 0; i < p.count; ++i) {
        n = read_pair(fp, p.a[i], p.b[i]);
        if (n == -1) return 0;
        if (n != 2) return fail(DM_ERR_READ, number);
    }
    return n;
}

int put_with_pairs(FILE *fp, const _DmFormat &format, int number) {
    if (_dmWriteRecords(fp, format, number) != 0) return -1;
    PairList p = pairs_of(number);
    return write_pairs(fp, p.count, p.a, p.b) ? 0 : fail(DM_ERR_WRITE, number);
}

// ---------------------------------------------------------------- trees

// Depth-first walk of a record tree without recursion, so that a deep tree
// in a stream cannot exhaust the stack: visit(node) handles a node (and, on
// reading, makes its children); false stops the walk.
template <class Node, class Visit>
bool walk_tree(Node *root, int Node::*count, Node *Node::*children, Visit visit) {
    // One node on the walk, with the index of its next child to visit.
    struct Frame {
        Node *node;
        int next;
    };
    // The root is visited before it is pushed, so on reading its count and child array are set
    // before the loop looks at them.
    if (!visit(root)) return false;
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        // This reference into the stack is used only before push_back, which may move the frames.
        Frame &top = stack.back();
        Node *node = top.node;
        // Children are visited in order, and each is pushed right after its visit, so its subtree
        // comes before its next sibling. For a root with children c0 and c1, where c0 has c00, the
        // order is root, c0, c00, c1.
        if (!(node->*children) || top.next >= node->*count) {
            stack.pop_back();
            continue;
        }
        Node *child = &(node->*children)[top.next++];
        if (!visit(child)) return false;
        stack.push_back({child, 0});
    }
    return true;
}

// Reads one net record and its three pair lists; false when incomplete.
bool read_net_record(FILE *fp, struct cir_net &net) {
    // All seven fields must be read. The attribute goes through the shared buffer because the
    // record keeps only a pointer to its text.
    if (_dmUnpackList(
            fp, "SADDSDD",
            {_dmTextField(net.name, sizeof net.name),
             _dmTextField(_dmAttributeBuffer, sizeof _dmAttributeBuffer), _dmIntField(net.nsub),
             _dmIntField(net.cnt1), _dmTextField(net.name2, sizeof net.name2),
             _dmIntField(net.cnt2), _dmIntField(net.cnt3)}) != 7)
        return false;
    // subnets is cleared here, so a net read without its subnets, or with nsub of 0, has no child
    // array.
    net.attribute = _dmStrSave(_dmAttributeBuffer);
    net.subnets = nullptr;
    // Running out of memory here is fatal, whereas format 107 reports it as DM_ERR_NOCORE.
    if (!alloc_pairs(net.cnt1, net.a1, net.b1) || !alloc_pairs(net.cnt2, net.a2, net.b2) ||
        !alloc_pairs(net.cnt3, net.a3, net.b3))
        _dmFatal("_dmDoget_net: cannot allocate enough memory for reading nets", "", "");
    // Short-circuit: once a list is incomplete, the lists after it are not read.
    return read_pairs(fp, net.cnt1, net.a1, net.b1) && read_pairs(fp, net.cnt2, net.a2, net.b2) &&
           read_pairs(fp, net.cnt3, net.a3, net.b3);
}

int get_net(FILE *fp, bool with_subnets) {
    // Head only: nsub keeps the value read, but no subnets are read and none are allocated.
    if (!with_subnets) return read_net_record(fp, cir_net) ? 1 : 0;
    bool complete = walk_tree(&cir_net, &cir_net::nsub, &cir_net::subnets, [fp](struct cir_net *net) {
        if (!read_net_record(fp, *net)) return false;
        if (net->nsub > 0) {
            // The zero-filled children are the nodes that walk_tree fills next, in stream order.
            net->subnets = static_cast<struct cir_net *>(
                std::calloc(static_cast<std::size_t>(net->nsub), sizeof(struct cir_net)));
            if (!net->subnets)
                _dmFatal("_dmDoget_net: cannot allocate enough memory for reading nets", "", "");
        }
        return true;
    });
    return complete ? 1 : 0;
}

bool write_net_record(FILE *fp, struct cir_net &net) {
    return _dmPackList(fp, "S A D D S D D",
                       {_dmTextField(net.name, sizeof net.name), _dmTextField(net.attribute),
                        _dmIntField(net.nsub), _dmIntField(net.cnt1),
                        _dmTextField(net.name2, sizeof net.name2), _dmIntField(net.cnt2),
                        _dmIntField(net.cnt3)}) &&
           write_pairs(fp, net.cnt1, net.a1, net.b1) && write_pairs(fp, net.cnt2, net.a2, net.b2) &&
           write_pairs(fp, net.cnt3, net.a3, net.b3);
}

bool put_net(FILE *fp, bool with_subnets) {
    if (!with_subnets) return write_net_record(fp, cir_net);
    return walk_tree(&cir_net, &cir_net::nsub, &cir_net::subnets, [fp](struct cir_net *net) {
        // A net that claims subnets but has no array fails the write; otherwise walk_tree would
        // pop it and its children would be silently dropped.
        return (net->nsub <= 0 || net->subnets) && write_net_record(fp, *net);
    });
}

// Format 107: 0 for an incomplete tree, -1 when memory is exhausted.
int get_fmt107(FILE *fp) {
    // The visitor can only return a bool, so this flag tells an allocation failure apart from a
    // short stream.
    bool no_memory = false;
    bool complete = walk_tree(
        &cir_fmt107, &cir_fmt107::nchild, &cir_fmt107::children,
        [fp, &no_memory](struct cir_fmt107 *r) {
            if (_dmUnpackList(fp, "DSASDDD",
                              {_dmIntField(r->ival), _dmTextField(r->name, sizeof r->name),
                               _dmTextField(_dmAttributeBuffer, sizeof _dmAttributeBuffer),
                               _dmTextField(r->name2, sizeof r->name2), _dmIntField(r->cnt1),
                               _dmIntField(r->cnt2), _dmIntField(r->nchild)}) != 7)
                return false;
            r->attribute = _dmStrSave(_dmAttributeBuffer);
            r->children = nullptr;
            // a2 and b2 are cleared up front, because a failure in the first list returns before
            // alloc_pairs would set them.
            r->a2 = r->b2 = nullptr;
            // Sets the flag and returns false, which ends the walk.
            if (!alloc_pairs(r->cnt1, r->a1, r->b1)) return !(no_memory = true);
            if (!read_pairs(fp, r->cnt1, r->a1, r->b1)) return false;
            if (!alloc_pairs(r->cnt2, r->a2, r->b2)) return !(no_memory = true);
            if (!read_pairs(fp, r->cnt2, r->a2, r->b2)) return false;
            if (r->nchild > 0) {
                r->children = static_cast<struct cir_fmt107 *>(
                    std::calloc(static_cast<std::size_t>(r->nchild), sizeof(struct cir_fmt107)));
                if (!r->children) return !(no_memory = true);
            }
            return true;
        });
    // This is checked before complete, because an allocation failure also leaves the walk
    // incomplete.
    if (no_memory) return fail(DM_ERR_NOCORE, CIR_FMT107);
    return complete ? 1 : 0;
}

bool put_fmt107(FILE *fp) {
    return walk_tree(
        &cir_fmt107, &cir_fmt107::nchild, &cir_fmt107::children, [fp](struct cir_fmt107 *r) {
            // The same rule as for nets: a record with children must have its child array.
            return (r->nchild <= 0 || r->children) &&
                   _dmPackList(
                       fp, "D S A S D D D",
                       {_dmIntField(r->ival), _dmTextField(r->name, sizeof r->name),
                        _dmTextField(r->attribute), _dmTextField(r->name2, sizeof r->name2),
                        _dmIntField(r->cnt1), _dmIntField(r->cnt2), _dmIntField(r->nchild)}) &&
                   write_pairs(fp, r->cnt1, r->a1, r->b1) && write_pairs(fp, r->cnt2, r->a2, r->b2);
        });
}

// ----------------------------------------------------------- raw blocks

// The caller's buffer and length of a raw format.
void raw_block(int format, char *&buf, int *&len) {
    // Any format other than 103 and 105 maps to the format-106 block.
    switch (format) {
    case CIR_RAW103: buf = cir_raw103.buf, len = &cir_raw103.len; return;
    case CIR_RAW105: buf = cir_raw105.buf, len = &cir_raw105.len; return;
    default: buf = cir_raw106.buf, len = &cir_raw106.len; return;
    }
}

int get_raw(FILE *fp, const _DmFormat &, int number) {
    char *buf;
    int *len;
    raw_block(number, buf, len);
    // *len is both input and output: the caller sets how many bytes to read, and afterwards it
    // holds how many were read. With len 512 and 100 bytes left, the result is 100. A null buffer,
    // a len of 0 or less, or no bytes read is a read failure.
    std::size_t n = buf && *len > 0 ? std::fread(buf, 1, static_cast<std::size_t>(*len), fp) : 0;
    *len = static_cast<int>(n);
    if (n == 0) return fail(DM_ERR_READ, number);
    return *len;
}

int put_raw(FILE *fp, const _DmFormat &, int number) {
    char *buf;
    int *len;
    raw_block(number, buf, len);
    // Returns 0 whenever at least one byte was written, with *len lowered to the count actually
    // written.
    std::size_t n = buf && *len > 0 ? std::fwrite(buf, 1, static_cast<std::size_t>(*len), fp) : 0;
    *len = static_cast<int>(n);
    return n > 0 ? 0 : fail(DM_ERR_WRITE, number);
}

// ------------------------------------------------------------- the table

int get_net_tree(FILE *fp, const _DmFormat &, int) { return get_net(fp, true); }
// The head variants read or write only the top net and its pair lists, never its subnets.
int get_net_head(FILE *fp, const _DmFormat &, int) { return get_net(fp, false); }
int put_net_tree(FILE *fp, const _DmFormat &, int number) {
    return put_net(fp, true) ? 0 : fail(DM_ERR_WRITE, number);
}
int put_net_head(FILE *fp, const _DmFormat &, int number) {
    return put_net(fp, false) ? 0 : fail(DM_ERR_WRITE, number);
}
int get_fmt107_tree(FILE *fp, const _DmFormat &, int) { return get_fmt107(fp); }
int put_fmt107_tree(FILE *fp, const _DmFormat &, int number) {
    return put_fmt107(fp) ? 0 : fail(DM_ERR_WRITE, number);
}

const _DmRecord fmt104_rec = _dmWordsRecord(cir_fmt104);

// Row i serves format CIR_MC + i, so the rows must stay in numeric order. Each row gives a record
// description, its own get and put functions, or both.
constinit const _DmFormat circuit_formats[] = {
    /* 100 CIR_MC */ {&mc_rec, nullptr, nullptr, nullptr, get_with_pairs, put_with_pairs},
    /* 101 CIR_FMT101 */ {&fmt101_rec, nullptr, nullptr, nullptr, get_with_pairs, put_with_pairs},
    /* 102 CIR_NET */ {nullptr, nullptr, nullptr, nullptr, get_net_tree, put_net_tree},
    /* 103 CIR_RAW103 */ {nullptr, nullptr, nullptr, nullptr, get_raw, put_raw},
    /* 104 CIR_FMT104 */ {&fmt104_rec, nullptr, nullptr, nullptr, nullptr, nullptr},
    /* 105 CIR_RAW105 */ {nullptr, nullptr, nullptr, nullptr, get_raw, put_raw},
    /* 106 CIR_RAW106 */ {nullptr, nullptr, nullptr, nullptr, get_raw, put_raw},
    /* 107 CIR_FMT107 */ {nullptr, nullptr, nullptr, nullptr, get_fmt107_tree, put_fmt107_tree},
    /* 108 CIR_NET_HEAD */ {nullptr, nullptr, nullptr, nullptr, get_net_head, put_net_head},
};

}  // namespace

// There are nine rows, so formats 100 to 108 map to rows 0 to 8. For example, 108 gives the
// net-head row, while 109 or 99 gives null.
const _DmFormat *_dmCircuitFormat(int format) {
    constexpr int n = sizeof circuit_formats / sizeof circuit_formats[0];
    return format >= CIR_MC && format < CIR_MC + n ? &circuit_formats[format - CIR_MC] : nullptr;
}
