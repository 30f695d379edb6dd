// HRESULT results where callers compare them numerically.
#pragma once

#include "platform/core/hresult.h"
