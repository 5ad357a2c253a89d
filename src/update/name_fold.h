// Case folding of file names as the Windows file system compares them: every UTF-16 unit is
// replaced by its capital letter, one unit for one unit, with no other normalisation.
#pragma once
#include "os_types.h"

// The capital letter of one unit, or the unit itself when it has none.
wchar16 name_fold_unit(wchar16 unit);
// Folds a terminated text in place.
void name_fold(wchar16* text);
