#include "drive/CQbSvVelocityControl.h"
