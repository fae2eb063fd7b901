# fuzz targets: frame_decrypt
# A received media frame: its trailer is read before anything authenticates it.
velarin_add_fuzzer(velarin_fuzz_frame_decrypt FrameDecryptFuzz.cpp LIBS velarin_call_e2ee OpenSSL::Crypto)
