#pragma once
// The apps' log lines: the text at a level (os::LOG_NORMAL and the like) to the console, with the
// origin of the line that writes it.
#include "Nubo/core/os/log.h"

#include <string>

#define OSN_APP_LOG(level, text)                                                                             \
    ::os::LogWrite(std::string(text).c_str(), __FILE__, __LINE__, __func__, (level) | ::os::LOG_CONSOLE)
