# Helpers shared by every folder.

# qb_component(<name> [DIR <dir>] [DEPS <targets...>])
# A static library from every .cpp of the current folder (or <dir>).
# Public include root is the project root, so code includes
# "framework/util/SdkString.h" and the runtime headers as "qb/QbTypes.h".
function(qb_component name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/runtime/include)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/runtime/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qb_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# A GoogleTest program; every test program carries the allocation counter.
# Label "threads" marks tests that also run under ThreadSanitizer; the target
# thread_tests builds those programs only (the tsan preset builds just it).
function(qb_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qb_alloccount GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/runtime/include ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
  set(props ENVIRONMENT "QB_TEST_MODULE_DIR=${QB_MODULE_OUTPUT_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(thread_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# qb_module(<name> FILENAME <file> SOURCES <files...> LIBS <targets...>)
# A runtime component module: a shared library that exports DllMain and
# DllGetQbCtrl only and binds its own symbols to itself.
set(QB_MODULE_OUTPUT_DIR ${PROJECT_BINARY_DIR}/modules CACHE INTERNAL "")
function(qb_module name)
  cmake_parse_arguments(ARG "" "FILENAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qbossys)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/runtime/include)
  get_filename_component(stem ${ARG_FILENAME} NAME_WE)
  get_filename_component(ext ${ARG_FILENAME} EXT)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX ${ext}
    LIBRARY_OUTPUT_DIRECTORY ${QB_MODULE_OUTPUT_DIR})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map
    -Wl,-Bsymbolic)
  # No undefined symbols, except under clang's sanitizers, whose runtime lives
  # in the executable.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)
endfunction()

# qb_add_subdirectories([EXCEPT <names...>] [OUT <var>])
# Adds every folder below the current one that has a CMakeLists.txt, in
# name order; OUT receives the folder names added.
function(qb_add_subdirectories)
  cmake_parse_arguments(ARG "" "OUT" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  set(added "")
  foreach(child ${children})
    if(NOT child IN_LIST ARG_EXCEPT AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
      list(APPEND added ${child})
    endif()
  endforeach()
  if(ARG_OUT)
    set(${ARG_OUT} ${added} PARENT_SCOPE)
  endif()
endfunction()
