# Run by CPack after the packages are built (CPACK_POST_BUILD_SCRIPTS), to mend two things
# of CPack's own:
# - its debug-symbol packages list their files in md5sums by the absolute path of its
#   staging folder and ship them executable, without a documentation folder; each .ddeb is
#   rebuilt as Debian's own are: md5sums by the installed path, the symbol files 0644, and
#   /usr/share/doc/<package>-dbgsym a link to the documents of the package it belongs to;
# - it gives a package with a library under /usr/lib maintainer scripts that run ldconfig;
#   ours live in the private folder /usr/lib/lrc47300, found by the programs' RUNPATH, so
#   those scripts are dropped.
function(rebuild_package file root)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${root}" "${file}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endfunction()

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  set(root "${package_file}.tree")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND dpkg-deb -R "${package_file}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
  if(package_file MATCHES "\\.ddeb$")
    file(STRINGS "${root}/DEBIAN/control" package REGEX "^Package: ")
    string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" owner "${package}")
    file(GLOB_RECURSE symbols RELATIVE "${root}" "${root}/usr/*")
    set(sums "")
    foreach(f IN LISTS symbols)
      file(CHMOD "${root}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 "${root}/${f}" md5)
      string(APPEND sums "${md5}  ${f}\n")
    endforeach()
    file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
    file(MAKE_DIRECTORY "${root}/usr/share/doc")
    file(CREATE_LINK "${owner}" "${root}/usr/share/doc/${owner}-dbgsym" SYMBOLIC)
    rebuild_package("${package_file}" "${root}")
    continue()
  endif()
  set(changed FALSE)
  foreach(script postinst postrm)
    if(EXISTS "${root}/DEBIAN/${script}")
      file(READ "${root}/DEBIAN/${script}" text)
      string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
      if(text MATCHES "^#!/bin/sh set -e if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then ldconfig fi ?$")
        file(REMOVE "${root}/DEBIAN/${script}")
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    rebuild_package("${package_file}" "${root}")
  else()
    file(REMOVE_RECURSE "${root}")
  endif()
endforeach()
