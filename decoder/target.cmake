# The decoder is the hot path of every boot: speed over size here.
add_library(tavro_decoder STATIC ${DECODER_SOURCES})
target_compile_options(tavro_decoder PRIVATE -O2)
