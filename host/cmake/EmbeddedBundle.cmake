# tessary_add_embedded_bundle(<target> DIST <dir> PROFILE <json> BRIDGE_SCRIPT <file>)
# Builds a static library that defines tessary::config::embedded_bundle(): the
# Brotli-compressed page files of DIST, the profile values and the hash source
# of the bridge script. The generator checks the dist at build time, so a
# missing or malformed page build fails only targets that link the bundle.
function(tessary_add_embedded_bundle target)
  cmake_parse_arguments(ARG "" "DIST;PROFILE;BRIDGE_SCRIPT" "" ${ARGN})
  if(NOT EXISTS "${ARG_PROFILE}")
    message(FATAL_ERROR "tessary: build profile not found: ${ARG_PROFILE}")
  endif()
  # Read the profile here too so a broken profile fails at configure time.
  file(READ "${ARG_PROFILE}" _profile)
  foreach(_key productName version appIdentifier urlScheme updateEndpoint updatePublicKey)
    string(JSON _value ERROR_VARIABLE _err GET "${_profile}" ${_key})
    if(_err)
      message(FATAL_ERROR "tessary: profile ${ARG_PROFILE} lacks ${_key}: ${_err}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ARG_PROFILE}")

  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle.cpp")
  set(_bridge_args "")
  set(_bridge_dep "")
  if(EXISTS "${ARG_BRIDGE_SCRIPT}")
    set(_bridge_args --bridge-script "${ARG_BRIDGE_SCRIPT}")
    set(_bridge_dep "${ARG_BRIDGE_SCRIPT}")
  else()
    message(STATUS "tessary: ${ARG_BRIDGE_SCRIPT} does not exist yet; "
                   "${target} hashes an empty bridge script")
  endif()
  file(GLOB _dist_files CONFIGURE_DEPENDS "${ARG_DIST}/*" "${ARG_DIST}/assets/*")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND tessary_embed --dist "${ARG_DIST}" --profile "${ARG_PROFILE}" ${_bridge_args}
            --output "${_out}"
    DEPENDS tessary_embed "${ARG_PROFILE}" ${_bridge_dep} ${_dist_files}
    COMMENT "Embedding ${ARG_DIST} and ${ARG_PROFILE}"
    VERBATIM)
  add_library(${target} STATIC "${_out}")
  target_link_libraries(${target} PUBLIC tessary_core)
endfunction()
