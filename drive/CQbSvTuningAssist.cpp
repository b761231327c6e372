#include "drive/CQbSvTuningAssist.h"
