# The decoder is the hot path of every boot: speed over size here. Its few
# inline-assembly steps are written in unified syntax.
add_library(tavro_decoder STATIC ${DECODER_SOURCES})
target_compile_options(tavro_decoder PRIVATE -O2 -masm-syntax-unified)
