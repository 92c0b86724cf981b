# Compiler settings shared by every target of the project.
add_compile_options(-Wall -Wextra)

if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORVEL_TSAN)
  if(QUORVEL_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer does not combine with AddressSanitizer")
  endif()
  # -Wno-tsan: the lock-free queue's fences are not modelled; its own atomics are.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

if(QUORVEL_FUZZ)
  # Every library gets libFuzzer's coverage counters, so the fuzzer sees inside the parsers, and
  # archives accept any checksum, so mutated headers reach the code behind them.
  add_compile_options(-fsanitize=fuzzer-no-link -O1 -g)
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()

# One static library per layer; sources are every .cpp below the layer's folders.
function(quorvel_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINKS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()
