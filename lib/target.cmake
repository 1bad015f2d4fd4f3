add_library(tavro_lib STATIC ${LIB_SOURCES})
