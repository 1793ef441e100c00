#pragma once

// Named without its folder: found where it lives.
#include "A.h"
