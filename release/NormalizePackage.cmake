# Run by CPack once it has made the zip, before it copies it out and sums
# it: makes the zip's bytes reproducible.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(
        COMMAND "${CPACK_TAVREL_PYTHON}" "${CPACK_TAVREL_SOURCE_DIR}/release/normalize-zip.py"
            "${package}" "${CPACK_TAVREL_SOURCE_DIR}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not normalise ${package}")
    endif()
endforeach()
