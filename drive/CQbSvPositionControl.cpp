#include "drive/CQbSvPositionControl.h"
