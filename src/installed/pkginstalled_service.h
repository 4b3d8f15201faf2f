#pragma once

#include "quorpkg/installed.h"
