#pragma once

#include "quorpkg/info_service.h"
