# Libraries that Debian 12 does not package are unpacked by scripts/fetch_third_party.sh
# into build/third_party from the registries' source archives; their targets are added here.
set(OSTRA_THIRD_PARTY)
set(THIRD_PARTY_DIR "${CMAKE_CURRENT_SOURCE_DIR}/build/third_party" CACHE PATH
    "Where the set-up unpacked third-party sources")

# A fresh working copy configured by hand has not run the set-up yet: fetch what is missing.
if(NOT EXISTS "${THIRD_PARTY_DIR}/clipper2/.archive" OR NOT EXISTS "${THIRD_PARTY_DIR}/cdt/.archive"
   OR NOT EXISTS "${THIRD_PARTY_DIR}/osqp/.archive")
    if(Python_EXECUTABLE)
        set(_fetch_python "${Python_EXECUTABLE}")
    elseif(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/.venv/bin/python")
        set(_fetch_python "${CMAKE_CURRENT_SOURCE_DIR}/.venv/bin/python")
    else()
        find_program(_fetch_python NAMES python3 REQUIRED)
    endif()
    message(STATUS "Fetching third-party sources with ${_fetch_python}")
    execute_process(COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/scripts/fetch_third_party.sh"
                            "${_fetch_python}" "${THIRD_PARTY_DIR}"
                    COMMAND_ERROR_IS_FATAL ANY)
endif()

# Clipper2: polygon union into trees and polygon offsetting (64-bit integer paths).
set(_clipper2 "${THIRD_PARTY_DIR}/clipper2")
add_library(ostra_clipper2 STATIC
    "${_clipper2}/src/clipper.engine.cpp"
    "${_clipper2}/src/clipper.offset.cpp"
    "${_clipper2}/src/clipper.rectclip.cpp")
target_include_directories(ostra_clipper2 SYSTEM PUBLIC "${_clipper2}/include")
target_compile_features(ostra_clipper2 PUBLIC cxx_std_17)

# CDT: constrained Delaunay triangulation, used header-only.
add_library(ostra_cdt INTERFACE)
target_include_directories(ostra_cdt SYSTEM INTERFACE "${THIRD_PARTY_DIR}/cdt/include")

# OSQP 1.x with QDLDL and the AMD ordering: the quadratic programs of passivity enforcement.
# Configured by cmake/osqp (no printing, no SIGINT handler, 64-bit integers).
enable_language(C)
set(_osqp "${THIRD_PARTY_DIR}/osqp")
file(GLOB _osqp_sources "${_osqp}/src/*.c" "${_osqp}/amd/src/*.c")
add_library(ostra_osqp STATIC ${_osqp_sources} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/osqp/polish.c")
target_include_directories(ostra_osqp SYSTEM PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/cmake/osqp"
                           "${_osqp}/inc/public")
target_include_directories(ostra_osqp SYSTEM PRIVATE "${_osqp}/inc/private" "${_osqp}/amd/include")
target_compile_definitions(ostra_osqp PRIVATE DLONG)
set_target_properties(ostra_osqp PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
find_library(_libm m)
if(_libm)
    target_link_libraries(ostra_osqp PRIVATE ${_libm})
endif()

list(APPEND OSTRA_THIRD_PARTY ostra_clipper2 ostra_cdt ostra_osqp)
