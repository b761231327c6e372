#include "drive/CQbSvFeedForward.h"
