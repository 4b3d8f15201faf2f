#pragma once

#include "quorpkg/qbx_service.h"
