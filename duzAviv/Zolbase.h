#pragma once

// What the library takes from the foundation library.
#include "zol/Buffer.h"
#include "zol/FileSystem.h"
#include "zol/LogFactory.h"
#include "zol/Logger.h"
#include "zol/OperatingSystem.h"
#include "zol/Process.h"
#include "zol/LoggerStream.h"
#include "zol/SprintfFormat.h"
#include "zol/String.h"
#include "zol/TraceLogger.h"
#include "zol/Types.h"
