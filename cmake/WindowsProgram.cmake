# solvane_keep_dlls_from_the_system_folder(TARGET): a Windows program that
# may be started elevated from a folder others can write (a download folder)
# must take no DLL from there. The DLLs it needs that are not Known DLLs
# (bcrypt, crypt32, ws2_32, gdiplus, winhttp) are linked for delay-loading: the
# program's -lNAME finds a delay-load import library before the system's, so
# each loads at its first call, after the entry point has limited the search
# to the system folder. After linking, the build fails on any load-time
# import that is no Known DLL (cmake/check_imports.cmake).

set(SOLVANE_DELAY_LOAD_DIR "${CMAKE_BINARY_DIR}/delay-load")

function(solvane_keep_dlls_from_the_system_folder target)
  if(NOT TARGET solvane-delay-load-libraries)
    set(libraries "")
    foreach(dll bcrypt crypt32 ws2_32 gdiplus winhttp)
      find_library(SOLVANE_IMPORT_LIBRARY_${dll} NAMES ${dll} REQUIRED)
      set(output "${SOLVANE_DELAY_LOAD_DIR}/lib${dll}.a")
      add_custom_command(
        OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" -DNM=${CMAKE_NM} -DAR=${CMAKE_AR} -DDLLTOOL=${CMAKE_DLLTOOL}
                "-DIMPORT_LIBRARY=${SOLVANE_IMPORT_LIBRARY_${dll}}" -DDLL=${dll}.dll
                "-DOUTPUT=${output}" -P "${PROJECT_SOURCE_DIR}/cmake/delay_import_library.cmake"
        DEPENDS "${PROJECT_SOURCE_DIR}/cmake/delay_import_library.cmake"
                "${SOLVANE_IMPORT_LIBRARY_${dll}}"
        VERBATIM)
      list(APPEND libraries "${output}")
    endforeach()
    add_custom_target(solvane-delay-load-libraries DEPENDS ${libraries})
    set_property(GLOBAL PROPERTY SOLVANE_DELAY_LOAD_LIBRARIES "${libraries}")
  endif()
  get_property(libraries GLOBAL PROPERTY SOLVANE_DELAY_LOAD_LIBRARIES)
  add_dependencies(${target} solvane-delay-load-libraries)
  target_link_directories(${target} BEFORE PRIVATE "${SOLVANE_DELAY_LOAD_DIR}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libraries})
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -DOBJDUMP=${CMAKE_OBJDUMP} "-DPROGRAM=$<TARGET_FILE:${target}>"
            -P "${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake"
    VERBATIM)
endfunction()
