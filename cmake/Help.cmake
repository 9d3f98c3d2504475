# The technician's help: docs/hjalp.md (Swedish, GitHub's Markdown) and the
# screenshots it shows, rendered by pandoc into one HTML page that holds its
# pictures, so that it opens with a double click wherever it is copied.
#
#   ombrix_add_help(TARGET OUTPUT)   renders it into OUTPUT when the sources change
find_program(OMBRIX_PANDOC pandoc)
if(NOT OMBRIX_PANDOC)
    message(FATAL_ERROR "pandoc is missing: it renders the help page (docs/hjalp.md). "
        "scripts/setup.sh installs it (Debian's package pandoc).")
endif()
execute_process(COMMAND ${OMBRIX_PANDOC} --version
    OUTPUT_VARIABLE OMBRIX_PANDOC_VERSION COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^pandoc[^ \n]* ([0-9]+)\\.([0-9]+)" OMBRIX_PANDOC_VERSION "${OMBRIX_PANDOC_VERSION}")
# A page that holds its pictures: pandoc 2.19 and later say --embed-resources
# (and call --self-contained deprecated), Debian 12's 2.17 knows only --self-contained.
if(CMAKE_MATCH_1 GREATER 2 OR (CMAKE_MATCH_1 EQUAL 2 AND CMAKE_MATCH_2 GREATER_EQUAL 19))
    set(OMBRIX_PANDOC_EMBED --embed-resources)
else()
    set(OMBRIX_PANDOC_EMBED --self-contained)
endif()

function(ombrix_add_help target output)
    set(source ${PROJECT_SOURCE_DIR}/docs/hjalp.md)
    file(GLOB pictures ${PROJECT_SOURCE_DIR}/docs/*.png)
    add_custom_command(OUTPUT ${output}
        COMMAND ${OMBRIX_PANDOC} --from=gfm --to=html5 --standalone ${OMBRIX_PANDOC_EMBED}
            --fail-if-warnings --metadata=lang:sv "--metadata=pagetitle:Ombrix – hjälp"
            --resource-path=${PROJECT_SOURCE_DIR}/docs --output=${output} ${source}
        DEPENDS ${source} ${pictures}
        COMMENT "Rendering the help page"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
