add_library(tavro_decoder STATIC ${DECODER_SOURCES})
