// Floorplan formats (200-299): not yet provided; every number is reported as
// one without a format.
#include "dmint.h"

int _dmGetFloorplanData(DmStreamKey *, int) { return _dmFail(DM_ERR_BADFORMAT, "dmGetDesignData"); }

int _dmPutFloorplanData(DmStreamKey *, int) { return _dmFail(DM_ERR_BADFORMAT, "dmPutDesignData"); }
