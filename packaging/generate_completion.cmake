# Writes the bash completion from the program's own help text, so that it names exactly the
# options that `quernix --help` names.
#   cmake -DQUERNIX=<binary> -DTEMPLATE=<quernix.bash-completion.in> -DOUTPUT=<file> -P this
execute_process(COMMAND "${QUERNIX}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${QUERNIX} --help failed (${status})")
endif()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(all "")
set(with_value "")
set(last_takes_value FALSE)
foreach(line IN LISTS lines)
  # An entry line: four blanks, then "-x, --name" or four more blanks and "--name",
  # then " <value>" for an option that takes one.
  if(line MATCHES "^    (-([A-Za-z0-9]), |    )--([A-Za-z0-9][A-Za-z0-9-]*)( <[^>]+>)?")
    set(names "--${CMAKE_MATCH_3}")
    if(CMAKE_MATCH_2)
      list(APPEND names "-${CMAKE_MATCH_2}")
    endif()
    list(APPEND all ${names})
    set(last_takes_value FALSE)
    if(CMAKE_MATCH_4)
      set(last_takes_value TRUE)
      list(APPEND with_value ${names})
    endif()
  endif()
  # "[aliases: a, b]" closes the help of the entry above (possibly on a continuation line).
  if(line MATCHES "\\[aliases: ([^]]+)\\]")
    string(REPLACE "," ";" aliases "${CMAKE_MATCH_1}")
    foreach(alias IN LISTS aliases)
      string(STRIP "${alias}" alias)
      list(APPEND all "--${alias}")
      if(last_takes_value)
        list(APPEND with_value "--${alias}")
      endif()
    endforeach()
  endif()
endforeach()

if(NOT all MATCHES "--help" OR NOT with_value)
  message(FATAL_ERROR "no options found in the output of ${QUERNIX} --help")
endif()
# Values completed by hand in the template are not in the plain "takes a value" case.
list(REMOVE_ITEM with_value --cert --try-file --try-file-404 --ip)
list(JOIN all " " QUERNIX_OPTIONS)
list(JOIN with_value " | " QUERNIX_VALUE_OPTIONS)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
