# Warning flags for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(PINWATCH_WERROR)
  add_compile_options(-Werror)
endif()
