#include "drive/CQbSvInterpolator.h"
