#pragma once

#include "lifecycle/install_run.h"
#include "quorpkg/install.h"
