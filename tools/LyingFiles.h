#pragma once

// Audio file images whose headers claim more audio than their streams hold, made on the fly:
// the decoder tests and the load benchmark read them. A FLAC or Ogg image is written by JUCE
// and its length field rewritten; an MP3 comes from the lame encoder (Debian package lame).
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace cv::lying
{

// A complete file image written by one of JUCE's writers; empty when the writer refuses.
inline juce::MemoryBlock encodeImage (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate,
                                      int bits, int quality = 0)
{
    juce::MemoryBlock block;
    auto* stream = new juce::MemoryOutputStream (block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
    {
        delete stream; // a writer that was not made did not take it
        return {};
    }
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // finishes the file
    return block;
}

// An MP3 image made by lame from `audio` (a 16-bit WAV in between); empty when lame is not
// installed or fails.
inline juce::MemoryBlock lameEncode (const juce::AudioBuffer<float>& audio, double rate, const juce::StringArray& options)
{
    const auto lame = juce::File ("/usr/bin/lame");
    if (! lame.existsAsFile())
        return {};
    juce::WavAudioFormat wav;
    const auto wavImage = encodeImage (wav, audio, rate, 16);

    juce::TemporaryFile wavFile (".wav"), mp3File (".mp3");
    if (wavImage.isEmpty() || ! wavFile.getFile().replaceWithData (wavImage.getData(), wavImage.getSize()))
        return {};
    juce::StringArray command { lame.getFullPathName(), "--quiet" };
    command.addArray (options);
    command.add (wavFile.getFile().getFullPathName());
    command.add (mp3File.getFile().getFullPathName());
    juce::ChildProcess encoder;
    juce::MemoryBlock mp3;
    if (encoder.start (command) && encoder.waitForProcessToFinish (30000) && encoder.getExitCode() == 0)
        mp3File.getFile().loadFileAsData (mp3);
    return mp3;
}

// The FLAC image with its STREAMINFO's total frame count replaced: "fLaC", a 4-byte block
// header, then STREAMINFO, whose 36-bit total ends the big-endian 64-bit word at byte 18 (after
// the rate, the channels and the depth). 0 means "not known".
inline juce::MemoryBlock withClaimedFlacFrames (juce::MemoryBlock image, uint64_t claim)
{
    if (image.getSize() < 26)
        return image;
    auto* b = static_cast<uint8_t*> (image.getData());
    constexpr uint64_t totalBits = ((uint64_t) 1 << 36) - 1;
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word = (word << 8) | b[18 + i];
    word = (word & ~totalBits) | (claim & totalBits);
    for (int i = 7; i >= 0; --i, word >>= 8)
        b[18 + i] = (uint8_t) word;
    return image;
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, no reflection, starting at 0.
inline uint32_t oggCrc (const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (uint32_t) data[i] << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The Ogg image with its last page's granule position, which players take for the stream's
// length, set to `claim`, and that page's checksum made again. The stream needs several pages:
// its start is worked out from the first.
inline juce::MemoryBlock withClaimedOggFrames (juce::MemoryBlock image, int64_t claim)
{
    auto* b = static_cast<uint8_t*> (image.getData());
    const size_t size = image.getSize();
    auto pageBytes = [b] (size_t at)
    {
        size_t bytes = 27 + b[at + 26];
        for (int i = 0; i < b[at + 26]; ++i)
            bytes += b[at + 27 + i];
        return bytes;
    };
    size_t last = 0;
    for (size_t at = 0; at + 27 <= size && std::memcmp (b + at, "OggS", 4) == 0; at += pageBytes (at))
        last = at;
    if (last + 27 > size || last + pageBytes (last) > size)
        return image;
    for (int i = 0; i < 8; ++i)
        b[last + 6 + i] = (uint8_t) ((uint64_t) claim >> (8 * i));
    std::memset (b + last + 22, 0, 4);
    const uint32_t crc = oggCrc (b + last, pageBytes (last));
    for (int i = 0; i < 4; ++i)
        b[last + 22 + i] = (uint8_t) (crc >> (8 * i));
    return image;
}

} // namespace cv::lying
