# Shared build settings and helpers for every component.

set(SORVO_VST3_SDK "/usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK"
    CACHE PATH "VST3 SDK (interfaces and base classes)")
set(SORVO_NANOVG_DIR "/usr/share/dpf/dgl/src/nanovg" CACHE PATH "NanoVG sources")

add_library(sorvo_warnings INTERFACE)
target_compile_options(sorvo_warnings INTERFACE -Wall -Wextra)
if(SORVO_WERROR)
  target_compile_options(sorvo_warnings INTERFACE -Werror)
  # GCC 12 at -O3 reports copies inside its own std::string and std::vector as overlapping or overflowing
  # (known false positives); those stay warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(sorvo_warnings INTERFACE -Wno-error=restrict -Wno-error=stringop-overflow)
  endif()
endif()

if(SORVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(SORVO_SANITIZED=1)
elseif(SORVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(SORVO_SANITIZED=1)
elseif(SORVO_SANITIZE)
  message(FATAL_ERROR "SORVO_SANITIZE must be empty, address or thread")
endif()
if(SORVO_FUZZ)
  # Libraries get coverage instrumentation; the fuzz programs add the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(FALSE)
  message(FATAL_ERROR "SORVO_SANITIZE must be empty, address or thread")
endif()

# sorvo_component(<target> <dir> [DEPS libs...])
# A static library of every .cpp in <dir> (an interface library while it has none).
# Sources include headers as "engine/x.h" from the repository root.
function(sorvo_component target dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE sorvo_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
