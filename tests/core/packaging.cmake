# The installed library as a caller meets it: installs the build tree into a scratch prefix, takes
# the example out of the installed nrvqa.h, builds it with CMake (find_package(nrvqa), target
# nrvqa::nrvqa) and with pkg-config, and runs both on a small generated clip. Also checks that the
# library exports the interface alone.
#
#   cmake -DBUILD=<build tree> -DSOURCE=<this folder> -DVERSION=<x.y.z> -DLIBDIR=<lib dir>
#         -DSTANDARD=<C++ standard> -DCXX=<compiler> -DFLAGS=<its flags> -DNM=<nm> -DPKG_CONFIG=<pkg-config>
#         -DSAMPLE=<makeSampleClip> -P packaging.cmake

function(run)  # run(command... [ENV var=value...]): fails the test when the command fails
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT" "ENV")
  set(command ${arg_UNPARSED_ARGUMENTS})
  if(arg_ENV)
    set(command ${CMAKE_COMMAND} -E env ${arg_ENV} ${command})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${command}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

string(RANDOM LENGTH 8 tag)
set(work $ENV{TMPDIR})
if(NOT work)
  set(work /tmp)
endif()
set(work ${work}/nrvqa-packaging-${tag})
set(prefix ${work}/prefix)
file(MAKE_DIRECTORY ${work})
message(STATUS "scratch folder: ${work}")

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# The example is the program between the markers of the header's comment, as installed.
file(STRINGS ${prefix}/include/nrvqa/nrvqa.h header)
set(example "")
set(inside FALSE)
set(ended FALSE)
foreach(line IN LISTS header)
  if(line MATCHES "^// ---- example end ----$")
    set(inside FALSE)
    set(ended TRUE)
  elseif(inside)
    string(REGEX REPLACE "^//" "" line "${line}")
    string(APPEND example "${line}\n")
  elseif(line MATCHES "^// ---- example begin ----$")
    set(inside TRUE)
  endif()
endforeach()
if(NOT ended OR NOT example MATCHES "int main")
  message(FATAL_ERROR "no whole program between the example's markers of ${prefix}/include/nrvqa/nrvqa.h")
endif()
file(WRITE ${work}/example.cpp "${example}")

# Every exported symbol belongs to the interface: a name of namespace nrvqa that the installed
# headers declare.
set(library ${prefix}/${LIBDIR}/libnrvqa.so)
run(${NM} -DC --defined-only ${library} OUTPUT symbols)
file(READ ${prefix}/include/nrvqa/nrvqa.h headers)
file(READ ${prefix}/include/nrvqa/version.h version_header)
string(APPEND headers "${version_header}")
string(REPLACE ";" "," symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
set(exported 0)
foreach(symbol IN LISTS symbols)
  if(symbol STREQUAL "")
    continue()
  endif()
  if(NOT symbol MATCHES "^[0-9a-f]+ [A-Za-z] nrvqa::([A-Za-z_][A-Za-z0-9_]*)")
    message(FATAL_ERROR "${library} exports a symbol outside the interface: ${symbol}")
  endif()
  set(name ${CMAKE_MATCH_1})
  if(NOT headers MATCHES "[^A-Za-z0-9_]${name}[^A-Za-z0-9_]")
    message(FATAL_ERROR "${library} exports nrvqa::${name}, which the installed headers do not declare")
  endif()
  math(EXPR exported "${exported} + 1")
endforeach()
if(exported EQUAL 0)
  message(FATAL_ERROR "${library} exports nothing")
endif()

# With CMake, as a caller's project finds the package.
run(${CMAKE_COMMAND} -S ${SOURCE}/consumer -B ${work}/caller -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE=${work}/example.cpp -DVERSION=${VERSION})
run(${CMAKE_COMMAND} --build ${work}/caller)

# With pkg-config, with the oldest standard the interface promises.
set(pc_env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --modversion nrvqa ENV ${pc_env} OUTPUT pc_version)
string(STRIP "${pc_version}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version ${pc_version}, the build is ${VERSION}")
endif()
run(${PKG_CONFIG} --cflags --libs nrvqa ENV ${pc_env} OUTPUT pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
run(${CXX} ${flags} -std=c++${STANDARD} -Wall -Wextra -Werror ${work}/example.cpp ${pc_flags} -o ${work}/example-pc)

# Both programs on a clip: the version, one line per frame in order, then the status.
run(${SAMPLE} ${work}/clip.yuv 64 48)
set(expected "nrvqa ${VERSION}\n")
foreach(frame RANGE 39)
  string(APPEND expected "${frame} [^\n]+\n")
endforeach()
string(APPEND expected "complete: 40 frames\n")
run(${work}/caller/example ${work}/clip.yuv 64 48 OUTPUT found_by_cmake)
run(${work}/example-pc ${work}/clip.yuv 64 48 ENV LD_LIBRARY_PATH=${prefix}/${LIBDIR} OUTPUT found_by_pkg_config)
foreach(out found_by_cmake found_by_pkg_config)
  if(NOT "${${out}}" MATCHES "^${expected}$")
    message(FATAL_ERROR "the example built ${out} printed:\n${${out}}")
  endif()
endforeach()
if(NOT found_by_cmake STREQUAL found_by_pkg_config)
  message(FATAL_ERROR "the two builds of the example differ:\n${found_by_cmake}\n${found_by_pkg_config}")
endif()

file(REMOVE_RECURSE ${work})
