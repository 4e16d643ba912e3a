// Circuit formats (100-199): not yet provided; every number is reported as
// one without a format.
#include "dmint.h"

int _dmGetCircuitData(DmStreamKey *, int) { return _dmFail(DM_ERR_BADFORMAT, "dmGetDesignData"); }

int _dmPutCircuitData(DmStreamKey *, int) { return _dmFail(DM_ERR_BADFORMAT, "dmPutDesignData"); }
