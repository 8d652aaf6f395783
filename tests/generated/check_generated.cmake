# Runs every generator of the source tree (a gen_*.py script) with --out into a folder of its
# own under WORK_DIR and compares each file it writes, byte for byte, with the committed file
# at the same path. Fails naming every file that differs, is missing, or is left over.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DWORK_DIR=... -P check_generated.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR BINARY_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_generated.cmake: ${var} is not set")
  endif()
endforeach()

# Folders a generator owns whole: a committed file there that no generator writes is left over
# from something removed from the generator (the report library would still load it).
set(OWNED_GLOBS reports/LRC473/*.json)

find_program(PYTHON3 python3)
if(NOT PYTHON3)
  message(FATAL_ERROR "python3 is missing: the generated files cannot be checked "
                      "(install Debian's python3)")
endif()
find_program(DIFF diff)

# The generators: gen_*.py anywhere in the source tree but in hidden folders and build trees.
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(generators)
foreach(top IN LISTS tops)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${top} OR top MATCHES "^\\."
     OR EXISTS ${SOURCE_DIR}/${top}/CMakeCache.txt)
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/gen_*.py)
  foreach(g IN LISTS found)
    cmake_path(IS_PREFIX BINARY_DIR ${SOURCE_DIR}/${g} NORMALIZE in_build)
    if(NOT in_build)
      list(APPEND generators ${g})
    endif()
  endforeach()
endforeach()
list(SORT generators)
if(NOT generators)
  message(FATAL_ERROR "no generator (gen_*.py) found under ${SOURCE_DIR}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(problems "")
set(written)
foreach(g IN LISTS generators)
  string(REGEX REPLACE "[/.]" "_" slot ${g})
  set(out ${WORK_DIR}/${slot})
  file(MAKE_DIRECTORY ${out})
  execute_process(COMMAND ${PYTHON3} ${SOURCE_DIR}/${g} --out ${out}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0)
    string(APPEND problems "\n  ${g} failed (${rc}): ${stderr}")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${out} ${out}/*)
  if(NOT files)
    string(APPEND problems "\n  ${g} wrote nothing under --out ${out}")
    continue()
  endif()
  list(SORT files)
  foreach(f IN LISTS files)
    list(APPEND written ${f})
    if(NOT EXISTS ${SOURCE_DIR}/${f})
      string(APPEND problems "\n  not committed: ${f} (written by ${g})")
      continue()
    endif()
    file(SHA256 ${out}/${f} fresh)
    file(SHA256 ${SOURCE_DIR}/${f} committed)
    if(NOT fresh STREQUAL committed)
      string(APPEND problems "\n  differs from its generator: ${f} (written by ${g})")
      if(DIFF)
        execute_process(COMMAND ${DIFF} -u --label committed/${f} --label generated/${f}
                                ${SOURCE_DIR}/${f} ${out}/${f}
                        OUTPUT_VARIABLE delta ERROR_QUIET)
        string(LENGTH "${delta}" n)
        if(n GREATER 2000)
          string(SUBSTRING "${delta}" 0 2000 delta)
          string(APPEND delta "\n[...]\n")
        endif()
        message("${delta}")
      endif()
    endif()
  endforeach()
endforeach()

foreach(glob IN LISTS OWNED_GLOBS)
  file(GLOB owned RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${glob})
  foreach(f IN LISTS owned)
    if(NOT f IN_LIST written)
      string(APPEND problems "\n  written by no generator: ${f}")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Generated files out of date:${problems}\n"
                      "Fix the generator (the committed file is what the program uses) or run "
                      "it again and commit what it writes. Fresh output: ${WORK_DIR}")
endif()
list(LENGTH written n)
list(LENGTH generators g)
message(STATUS "${n} files of ${g} generators match the committed ones")
file(REMOVE_RECURSE ${WORK_DIR})
