# Warnings for the project's own targets (not for nanobind's sources).
function(vordapy_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VORDAPY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
