# The Debian packages must carry the version project() gives: fails when the
# newest entry of debian/changelog names another upstream version.
#   cmake -DCHANGELOG=<debian/changelog> -DPROJECT_VERSION=<x.y.z> -P CheckDebianVersion.cmake
# or include()d with both variables set.
file(STRINGS "${CHANGELOG}" qv_changelog_head LIMIT_COUNT 1)
if(NOT qv_changelog_head MATCHES "^[a-z0-9][a-z0-9.+-]+ \\(([^) ]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: no package version in its first line: ${qv_changelog_head}")
endif()
set(qv_debian_version ${CMAKE_MATCH_1})
# Upstream part: without an epoch and without a Debian revision.
string(REGEX REPLACE "^[0-9]+:" "" qv_upstream_version "${qv_debian_version}")
string(REGEX REPLACE "-[^-]*$" "" qv_upstream_version "${qv_upstream_version}")
if(NOT qv_upstream_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog is at ${qv_debian_version}, CMakeLists.txt project() "
    "at ${PROJECT_VERSION}: add a changelog entry for ${PROJECT_VERSION} (dch -v ${PROJECT_VERSION})")
endif()
