#include "drive/CQbSvEncoder.h"
