// Public interface of the design-data library: handles of projects, cells
// and streams, the global design-data records of every format, metadata
// queries, error numbers and the functions the programs call.
#ifndef DESIGNDATA_DM_H
#define DESIGNDATA_DM_H

#include <cstdio>
#include <sys/stat.h>

// ---------------------------------------------------------------- constants

// Project open modes (bits).
#define DM_PROJ_READ 1
#define DM_PROJ_WRITE 2

// Check-out modes.
#define DM_CO_READONLY 1
#define DM_CO_UPDATE 2
#define DM_CO_ATTACH 4
#define DM_CO_OVERWRITE 8
#define DM_CO_CREATED 16

// Check-in and close modes.
#define DM_CONTINUE 0
#define DM_COMPLETE 1
#define DM_QUIT 2

// Version statuses.
#define DM_ACTUAL "actual"
#define DM_WORKING "working"
#define DM_BACKUP "backup"
#define DM_DERIVED "derived"

// View indices of the view names "layout", "circuit", "floorplan".
#define DM_LAYOUT 0
#define DM_CIRCUIT 1
#define DM_FLOORPLAN 2

#define DM_MAXNAME 255    // longest name held by a name field
#define DM_MAXCELLS 5120  // entries per cell list and imported-cell list
#define DM_MAXPATHLEN 1024

// Error numbers: indices into dmErrorList.
#define DM_ERR_NONE 0
#define DM_ERR_SYSCALL 1
#define DM_ERR_INTERNAL 2
#define DM_ERR_BADARG 3
#define DM_ERR_BADMODE 4
#define DM_ERR_BADPROJECT 5
#define DM_ERR_BADVIEW 6
#define DM_ERR_NOCELL 7
#define DM_ERR_BADKEY 8
#define DM_ERR_CHECKEDOUT 9
#define DM_ERR_NOPRIMARY 10
#define DM_ERR_RECURSION 11
#define DM_ERR_CELLEXISTS 12
#define DM_ERR_NOTECHFILE 13
#define DM_ERR_WRITE 14
#define DM_ERR_READ 15
#define DM_ERR_BADFORMAT 16
#define DM_ERR_BADPROCID 17
#define DM_ERR_NOPROCDATA 18
#define DM_ERR_NOCORE 19
#define DM_ERR_PROCDATA 20
#define DM_ERR_BADCURVIEW 21
#define DM_ERR_BADNAME 22
#define DM_ERR_NOVIEW 23
#define DM_ERR_VIEWEXISTS 24
#define DM_ERR_LOCKED 25
#define DM_ERR_OPENFILE 26
#define DM_ERR_BADENV 27
#define DM_ERR_NOCELLLIST 28
#define DM_ERR_INITIALIZED 29
#define DM_ERR_NOPROJLIST 30
#define DM_ERR_NOIMPORTLIST 31
#define DM_ERR_NODMRC 32
#define DM_ERR_BADRELEASE 33
#define DM_ERR_NOTINIT 34
#define DM_ERR_DESIGNMGR 35
#define DM_ERR_REJECTED 36
#define DM_ERR_NOTROOT 37
#define DM_ERR_NOFATHER 38
#define DM_ERR_CELLTYPE 39
#define DM_ERR_INTERFACETYPE 40
#define DM_ERR_MASK 41
#define DM_NUM_ERRORS 42

// Query types of dmGetMetaDesignData.
#define DM_META_IMPORTED 0
#define DM_META_CELLEQ 1
#define DM_META_PROCESS 2
#define DM_META_CELLLIST 3
#define DM_META_PROJLIST 4
#define DM_META_PROCPATH 7
#define DM_META_ISROOT 8
#define DM_META_FATHER 9

// Layout formats.
#define GEO_INFO 0
#define GEO_BOX 1
#define GEO_MC 2
#define GEO_FMT3 3
#define GEO_TERM 4
#define GEO_NOR_HEAD 5
#define GEO_NOR_POINT 6
#define GEO_BXX 7
#define GEO_FMT8 8
#define GEO_FMT9 9
#define GEO_FMT10 10
#define GEO_TID 11
#define GEO_INFO2 12
#define GEO_INFO3 13
#define GEO_NXX_HEAD 14
#define GEO_NXX_POINT 15
#define GEO_SPEC 19
#define GEO_FMT20 20
#define GEO_BOX_WH 21
#define GEO_ANNOTATIONS 22

// The element types of a non-orthogonal element (elem_type of geo_nor_head
// and geo_nxx_head): two kinds of point list, a circle (also a ring or a
// sector), a rectangle at 45 degrees and a wire.
#define GEO_ELEM_POINT_LIST1 1
#define GEO_ELEM_POINT_LIST2 2
#define GEO_ELEM_CIRCLE 3
#define GEO_ELEM_RECT45 4
#define GEO_ELEM_WIRE 5

// The regions of the "info" file, each read and written as a stream of its
// own: the bounding box ("info", GEO_INFO) at its start, the window
// ("info3", GEO_INFO3) from byte 195 and the box counts ("info2",
// GEO_INFO2) from byte 276 to its end.
#define DM_INFO3_OFFSET 195
#define DM_INFO2_OFFSET 276

// Circuit formats.
#define CIR_MC 100
#define CIR_FMT101 101
#define CIR_NET 102
#define CIR_RAW103 103
#define CIR_FMT104 104
#define CIR_RAW105 105
#define CIR_RAW106 106
#define CIR_FMT107 107
#define CIR_NET_HEAD 108

// Floorplan formats.
#define FLP_MC 200
#define FLP_FMT201 201
#define FLP_FMT202 202
#define FLP_FMT203 203

// ------------------------------------------------------------------ handles

struct DmProcessData;
struct DmImportedCell;

// One open project.
struct DmProjectKey {
    int procid;              // process id; -9 when procpath names the process
    char procpath[1024];     // process directory of .dmrc line 2, or empty
    double rc_real;          // .dmrc line 3
    int samples;             // .dmrc line 4
    char *abspath;           // canonical absolute path (owned)
    char *projpath;          // abspath past a host-name prefix
    char *projname;          // last component of projpath
    int mode;                // DM_PROJ_READ / DM_PROJ_WRITE bits
    int index;               // position in the project table
    int release;             // 3, 301 or 302
    char **celllist[3];      // per-view cell-list cache
    DmImportedCell **implist[3];  // per-view imported-cell-list cache
    DmProcessData *process;  // process data once fetched
    char *toolname;          // the library's tool name when opened
};

// One checked-out cell.
struct DmCellKey {
    DmProjectKey *project;
    char *cell;
    char *versionstatus;
    int versionnumber;
    char *view;
    int mode;  // 1, 2 or 4, plus DM_CO_CREATED
    int index;
};

// One open stream of a checked-out cell.
struct DmStreamKey {
    DmCellKey *key;
    FILE *fp;
    char *stream;
    char *mode;
    int index;
};

// A process's mask table.
struct DmProcessData {
    int nomasks;
    char *name;
    char *text1;
    char *text2;
    char **mask_name;
    char **mask_text;
    int *mask_index;
    int *mask_kind;
    int *mask_v2;
    int *mask_v3;
    int **mask_p1;
    int **mask_p2;
    int **mask_p3;
};

// One line of a view's imported-cell list.
struct DmImportedCell {
    char *local_name;
    char *remote_name;
    char *remote_path;
};

// One line of a project's cell-status file.
struct DmCellStatus {
    char *name;
    long timestamp;
    short celltype;
    short interfacetype;
    char *masks;
};

// -------------------------------------------------------- layout records

struct geo_info { int bxl, bxr, byb, byt; };

struct geo_box {
    int mask_no;
    int xl, xr, yb, yt;
    int bxl, bxr, byb, byt;
    int dx, nx, dy, ny;
};

struct geo_mc {
    char inst_name[DM_MAXNAME + 1];
    char cell_name[DM_MAXNAME + 1];
    int imported;
    int mtx[6];
    int bxl, bxr, byb, byt;
    int dx, nx, dy, ny;
};

struct geo_fmt3 { char name[DM_MAXNAME + 1]; int ival; };

struct geo_term {
    char term_name[DM_MAXNAME + 1];
    int mask_no;
    int xl, xr, yb, yt;
    int bxl, bxr, byb, byt;
    int dx, nx, dy, ny;
};

struct geo_nor_head {
    int mask_no;
    int elem_type;
    int no_xy;
    int ival[8];
    int nx, ny;
    double dx, dy;
};

struct geo_nor_point { double x, y; };

struct geo_bxx { int xl, xr, yb, yt, term_no; };

struct geo_fmt8 { int ival[5]; };

struct geo_fmt9 {
    int val1, val2, val3;
    char chr1, chr2;
    int val4, val5;
};

struct geo_fmt10 { int ival[2]; };

struct geo_tid {
    int term_offset;
    char cell_name[DM_MAXNAME + 1];
    char inst_name[DM_MAXNAME + 1];
    char term_name[DM_MAXNAME + 1];
    int m_nx, m_ny;
    int t_nx, t_ny;
};

struct geo_info2 { int nboxes, w2; };

struct geo_info3 { int xl, xr, yb, yt, samples; };

struct geo_nxx_head {
    int elem_type;
    int no_xy;
    double cx, cy, r_out, r_in, a_start, a_stop;
};

struct geo_nxx_point { double x, y; };

struct geo_spec {
    char layer[36];
    int xl, xr, yb, yt;
    char name[772];
};

struct geo_fmt20 { int ival[7]; };

struct geo_box_wh { int xl, xr, yb, yt; };

// Annotations share one storage for all kinds: x1, y1 of kinds 1 to 3
// coincide, and kinds 1 and 3 share their four reals and their integer.
struct geo_annotations {
    int kind;
    union {
        struct { long l1, l2; } k0;
        struct { double x1, y1, x2, y2; int i1; } k1;
        struct { double x1, y1; char text[1024]; double x2, y2; } k2;
        struct {
            double x, y, d3, d4;
            int mask_no;
            char name[DM_MAXNAME + 1];
            char text[256];
            char extra[1024];
        } k3;
    } o;
};

// ------------------------------------------------------- circuit records

struct cir_mc {
    char cell_name[DM_MAXNAME + 1];
    char name2[DM_MAXNAME + 1];
    int ival;
    char *attribute;
    int ndim;
    int *dim_a;
    int *dim_b;
};

struct cir_fmt101 {
    char name[DM_MAXNAME + 1];
    char *attribute;
    int n;
    int *a;
    int *b;
};

// A net and, recursively, its subnets (formats 102 and 108).
struct cir_net {
    char name[DM_MAXNAME + 1];
    char *attribute;
    int cnt1;
    int *a1, *b1;
    char name2[DM_MAXNAME + 1];
    int cnt2;
    int *a2, *b2;
    int cnt3;
    int *a3, *b3;
    int nsub;
    cir_net *subnets;
};

// Raw byte blocks: the caller sets buf and len before each call.
struct cir_raw103 { char *buf; int len; };
struct cir_raw105 { char *buf; int len; };
struct cir_raw106 { char *buf; int len; };

struct cir_fmt104 { int w1, w2, w3, w4; };

struct cir_fmt107 {
    int ival;
    char name[DM_MAXNAME + 1];
    char *attribute;
    char name2[DM_MAXNAME + 1];
    int cnt1;
    int *a1, *b1;
    int cnt2;
    int *a2, *b2;
    int nchild;
    cir_fmt107 *children;
};

// ----------------------------------------------------- floorplan records

struct flp_mc {
    char inst_name[DM_MAXNAME + 1];
    char cell_name[DM_MAXNAME + 1];
    int imported;
    int mtx[6];
    int bxl, bxr, byb, byt;
    int dx, nx, dy, ny;
};

struct flp_fmt201 { int w1, w2, w3, w4; };

struct flp_fmt202 {
    char name[DM_MAXNAME + 1];
    char *attribute;
    int ival;
    int xl, xr, yb, yt;
    int bxl, bxr, byb, byt;
    int dx, nx, dy, ny;
};

struct flp_subitem {
    char name[DM_MAXNAME + 1];
    int ival;
    char name2[DM_MAXNAME + 1];
    int ival2, ival3;
};

struct flp_item {
    char name[DM_MAXNAME + 1];
    char *attribute;
    int nsub;
    flp_subitem *subs;
};

struct flp_fmt203 {
    char name[DM_MAXNAME + 1];
    int m[6];
    int nitems;
    flp_item *items;
};

// The library-owned global record of each format; a read fills it, a write
// stores what the caller put into it.
extern struct geo_info geo_info;
extern struct geo_box geo_box;
extern struct geo_mc geo_mc;
extern struct geo_fmt3 geo_fmt3;
extern struct geo_term geo_term;
extern struct geo_nor_head geo_nor_head;
extern struct geo_nor_point geo_nor_point;
extern struct geo_bxx geo_bxx;
extern struct geo_fmt8 geo_fmt8;
extern struct geo_fmt9 geo_fmt9;
extern struct geo_fmt10 geo_fmt10;
extern struct geo_tid geo_tid;
extern struct geo_info2 geo_info2;
extern struct geo_info3 geo_info3;
extern struct geo_nxx_head geo_nxx_head;
extern struct geo_nxx_point geo_nxx_point;
extern struct geo_spec geo_spec;
extern struct geo_fmt20 geo_fmt20;
extern struct geo_box_wh geo_box_wh;
extern struct geo_annotations geo_annotations;

extern struct cir_mc cir_mc;
extern struct cir_fmt101 cir_fmt101;
extern struct cir_net cir_net;
extern struct cir_raw103 cir_raw103;
extern struct cir_fmt104 cir_fmt104;
extern struct cir_raw105 cir_raw105;
extern struct cir_raw106 cir_raw106;
extern struct cir_fmt107 cir_fmt107;

extern struct flp_mc flp_mc;
extern struct flp_fmt201 flp_fmt201;
extern struct flp_fmt202 flp_fmt202;
extern struct flp_fmt203 flp_fmt203;

// --------------------------------------------------------- library state

extern int dmerrno;
extern char dmInstallPath[DM_MAXPATHLEN];
extern const char *dmErrorList[DM_NUM_ERRORS];

// ------------------------------------------------------------- functions

// The error hook, defined by the application.
void dmError(const char *text);

// Start-up, shut-down and error reports.
int dmInit(const char *toolname);
int dmQuit();
void dmPerror(const char *s);
char *dmErrorString();

// Projects.
DmProjectKey *dmOpenProject(const char *path, int mode);
int dmCloseProject(DmProjectKey *key, int mode);

// Cells.
DmCellKey *dmCheckOut(DmProjectKey *project, char *cell, const char *versionstatus,
                      int versionnumber, const char *view, int mode);
int dmCheckIn(DmCellKey *key, int mode);

// Streams.
DmStreamKey *dmOpenStream(DmCellKey *key, const char *stream, const char *mode);
int dmCloseStream(DmStreamKey *skey, int mode);
int dmPrintf(DmStreamKey *skey, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
int dmScanf(DmStreamKey *skey, const char *format, ...)
    __attribute__((format(scanf, 2, 3)));
int dmStat(DmCellKey *key, const char *stream, struct stat *buf);
int dmUnlink(DmCellKey *key, const char *stream);

// Design data.
int dmGetDesignData(DmStreamKey *skey, int format);
int dmPutDesignData(DmStreamKey *skey, int format);

// Metadata queries.
void *dmGetMetaDesignData(int type, DmProjectKey *project, ...);

// Cell-status file.
FILE *dmOpenXData(DmProjectKey *project, const char *mode);
int dmStatXData(DmProjectKey *project, struct stat *buf);
int dmUnlinkXData(DmProjectKey *project);
int dmGetXData(FILE *fp, DmCellStatus *status);
int dmGetCellStatus(DmProjectKey *project, DmCellStatus *status);
// The writer is a library of its own (quenlit_cstat), linked by the cell
// importer only.
int dmPutCellStatus(DmProjectKey *project, DmCellStatus *status);
int dmPutXData(FILE *fp, DmCellStatus *status);

// Cell removal.
int dmRemoveCell(DmProjectKey *project, char *cell, const char *versionstatus,
                 int versionnumber, const char *view);

// The library's own functions that the programs call: the program runner
// (the expander's clean-up), the check-in of every open cell (the end of an
// expansion), the name test (the cell importer); and the root test against
// a cell list read by the caller, which cell removal asks cell by cell (the
// cell importer asks it of a whole list at once through the library's
// internal interface).
int _dmRun(const char *path, ...);
void _dmCheckInAll(int mode);
int _dmValidName(char *name);
int _dmCellIsRootInList(DmProjectKey *project, const char *cell, const char *view,
                        char **list);

// The prefixing runner, which the library offers to the suite's other
// tools (neither program calls it). Runs argv[0] (found along PATH; the
// first argument is not used) with argv to its end, passing every line it
// writes to standard output and standard error on to ours behind prefix.
// Returns 0, or the program's non-zero exit status (-1 when a signal ended
// it, 255 when the system refused to run it); throws the runtime library's
// STDException when the program cannot be found or the child cannot be made.
int _dmRunPrefixed(const char *unused, char *const argv[], const char *prefix);

#endif
