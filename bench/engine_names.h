// engine_names.h - the engines by the names the evaluation tools take them
// by on their command lines: "thorough" and "specified".
#pragma once

#include <tarnwick/tarnwick.h>

#include <string>

namespace tarnwick::bench {

// Sets `engine` to the engine named `name`; false (and `engine` unchanged)
// for any other name.
inline bool engineFromName(const std::string& name, Engine& engine) {
  if (name == "thorough") {
    engine = Engine::Thorough;
  } else if (name == "specified") {
    engine = Engine::Specified;
  } else {
    return false;
  }
  return true;
}

inline const char* engineName(Engine engine) { return engine == Engine::Thorough ? "thorough" : "specified"; }

}  // namespace tarnwick::bench
