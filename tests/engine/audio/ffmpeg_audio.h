// FFmpeg as the independent witness for the audio codecs: its encoders make
// the coded streams, its decoders the reference samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes 8000 Hz mono samples with the named encoder ("g726", "g726le",
// "pcm_mulaw"); bitsPerCode for G.726. Empty on failure.
std::vector<uint8_t> FfmpegEncode(const std::string& encoder, const std::vector<int16_t>& samples, int bitsPerCode);
// Decodes the whole stream as one packet with the named decoder.
std::vector<int16_t> FfmpegDecode(const std::string& decoder, const std::vector<uint8_t>& data, int bitsPerCode);
// A test signal: tones, a sweep and noise (deterministic).
std::vector<int16_t> TestSignal(size_t count, uint32_t seed);
