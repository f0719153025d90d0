// Test signals made at test time: real synthetic speech from espeak-ng, deterministic room-like noise,
// and the small dB and mixing helpers the engine tests share.
//
//   sorvotest::Voice v{"en-us+f3", 70, 150};          // espeak-ng voice[+variant], pitch 0..99, words/min
//   std::vector<double> s = sorvotest::speak("Good morning everyone.", 48000.0, v);
//   sorvotest::scaleToRmsDb(s, -26.0);                 // whole-signal RMS in dBFS
//   std::vector<double> n = sorvotest::roomNoise(s.size(), 48000.0, -60.0, 7);
//   sorvotest::addInto(s, n);                          // s += n
//
// speak() runs espeak-ng (16-bit mono WAV at 22050 Hz) and sox (rate conversion to 32-bit float) directly,
// argv built here, no shell, inside a private temporary folder that it removes again. It throws
// std::runtime_error when either program is missing or fails: tools/setup.sh installs both, so a test that
// needs speech should fail loudly rather than skip. resample() is the in-process converter for other signals.
//
// Everything here allocates and may fork: call it while setting a test up, never inside an audio path
// that a real-time guard watches.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvotest {

// One espeak-ng voice: name (e.g. "en-us", "en-gb", "en-us+f3", "en+m3"), pitch 0..99, speed in words per
// minute (80..450).
struct Voice {
    std::string name = "en-us";
    int pitch = 50;
    int speed = 160;
};

// A handful of clearly different voices (male and female variants, low and high pitch) for tables of cases.
inline std::vector<Voice> standardVoices() {
    return {{"en-us", 35, 150}, {"en-gb", 50, 170},    {"en-us+f3", 70, 160},
            {"en+m3", 25, 140}, {"en-gb+f2", 85, 180}, {"en-us+croak", 45, 155}};
}

// A few sentences of everyday meeting talk (enough variety of vowels, fricatives and pauses).
inline std::string standardText() {
    return "Good morning everyone, and thank you for joining us today. "
           "Before we start, could the people at the back check that they can hear me clearly? "
           "The first item is the budget for next year, which is still rather tight. "
           "Sarah, would you like to say a few words about the new schedule?";
}

inline double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}
inline double gainToDb(double gain) {
    return 20.0 * std::log10(std::max(gain, 1e-300));
}
inline double powerToDb(double power) {
    return 10.0 * std::log10(std::max(power, 1e-300));
}

// Whole-signal RMS in dB (full scale = 1.0); -infinity-ish (-6000) for silence or an empty signal.
inline double rmsDb(const std::vector<double>& x) {
    if (x.empty()) return -6000.0;
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return powerToDb(sum / static_cast<double>(x.size()));
}

// Scales x so that its whole-signal RMS is `db` dBFS (no change for silence).
inline void scaleToRmsDb(std::vector<double>& x, double db) {
    const double now = rmsDb(x);
    if (now <= -6000.0 + 1.0) return;
    const double g = dbToGain(db - now);
    for (double& v : x) v *= g;
}

// dst[offset + i] += gain * src[i]; dst grows (with zeros) when src reaches past its end.
inline void addInto(std::vector<double>& dst, const std::vector<double>& src, double gain = 1.0,
                    std::size_t offset = 0) {
    if (dst.size() < offset + src.size()) dst.resize(offset + src.size(), 0.0);
    for (std::size_t i = 0; i < src.size(); ++i) dst[offset + i] += gain * src[i];
}

// Concatenation with `gapSamples` of silence between the parts.
inline std::vector<double> join(const std::vector<std::vector<double>>& parts, std::size_t gapSamples = 0) {
    std::vector<double> out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.insert(out.end(), gapSamples, 0.0);
        out.insert(out.end(), parts[i].begin(), parts[i].end());
    }
    return out;
}

// Band-limited resampling with a Blackman-windowed sinc (32 zero crossings each side at the lower rate),
// the kernel read from a finely sampled table.
inline std::vector<double> resample(const std::vector<double>& in, double fromRate, double toRate) {
    if (!(fromRate > 0.0) || !(toRate > 0.0)) throw std::invalid_argument("resample: rates must be positive");
    if (in.empty()) return {};
    if (fromRate == toRate) return in;
    const double ratio = toRate / fromRate;
    const std::size_t outLen = static_cast<std::size_t>(std::floor(static_cast<double>(in.size()) * ratio));
    // Cut-off just below the lower Nyquist frequency, in units of the input rate.
    const double cutoff = 0.5 * std::min(1.0, ratio) * 0.95;
    const int zeros = 32;
    const double halfWidth = zeros / (2.0 * cutoff);  // in input samples
    const double pi = 3.14159265358979323846;
    const int steps = 1024;  // table entries per input sample
    const std::size_t tableLen = static_cast<std::size_t>(std::ceil(halfWidth * steps)) + 2;
    std::vector<double> table(tableLen);
    for (std::size_t i = 0; i < tableLen; ++i) {
        const double x = static_cast<double>(i) / steps;
        if (x >= halfWidth) continue;
        const double arg = 2.0 * cutoff * x;
        const double sinc = arg == 0.0 ? 1.0 : std::sin(pi * arg) / (pi * arg);
        const double w = 0.42 + 0.5 * std::cos(pi * x / halfWidth) + 0.08 * std::cos(2.0 * pi * x / halfWidth);
        table[i] = 2.0 * cutoff * sinc * w;
    }
    auto kernel = [&](double x) {
        const double p = std::fabs(x) * steps;
        const std::size_t i = static_cast<std::size_t>(p);
        if (i + 1 >= tableLen) return 0.0;
        const double f = p - static_cast<double>(i);
        return table[i] + (table[i + 1] - table[i]) * f;
    };
    std::vector<double> out(outLen);
    const long long n = static_cast<long long>(in.size());
    for (std::size_t j = 0; j < outLen; ++j) {
        const double t = static_cast<double>(j) / ratio;
        const long long lo = static_cast<long long>(std::ceil(t - halfWidth));
        const long long hi = static_cast<long long>(std::floor(t + halfWidth));
        double acc = 0.0;
        for (long long i = std::max(0LL, lo); i <= std::min(n - 1, hi); ++i)
            acc += in[static_cast<std::size_t>(i)] * kernel(static_cast<double>(i) - t);
        out[j] = acc;
    }
    return out;
}

// Reads a RIFF/WAVE file of 16-bit PCM or 32-bit float; mono, or the first channel of several. Throws on
// anything else.
inline std::vector<double> readWav(const std::string& path, double& sampleRate) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::vector<unsigned char> b(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) throw std::runtime_error("cannot read " + path);
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
               static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    };
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a WAVE file: " + path);
    int format = 0, channels = 0, bits = 0;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && body + 16 <= b.size()) {
            format = u16(body);
            channels = u16(body + 2);
            sampleRate = u32(body + 4);
            bits = u16(body + 14);
            if (format == 0xFFFE && size >= 26 && body + 26 <= b.size()) format = u16(body + 24);  // extensible
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            const bool pcm16 = format == 1 && bits == 16;
            const bool float32 = format == 3 && bits == 32;
            if (channels < 1 || !(pcm16 || float32))
                throw std::runtime_error("WAVE file is neither 16-bit PCM nor 32-bit float: " + path);
            const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8u);
            // Streamed files may carry a placeholder size: never read past the end.
            const std::size_t bytes = std::min<std::size_t>(size, b.size() - body);
            const std::size_t frames = bytes / frameBytes;
            std::vector<double> out(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                const std::size_t p = body + i * frameBytes;
                if (pcm16) {
                    out[i] = static_cast<std::int16_t>(u16(p)) / 32768.0;
                } else {
                    const std::uint32_t w = u32(p);
                    float v;
                    std::memcpy(&v, &w, sizeof v);
                    out[i] = v;
                }
            }
            return out;
        }
        at = body + size + (size & 1u);
    }
    throw std::runtime_error("WAVE file has no data: " + path);
}

namespace detail {
// Runs argv[0] (looked up in PATH) with the given arguments, stdout sent to /dev/null; returns its exit
// status, or -1 when it could not be started or was killed.
inline int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace detail

// Speech of `text` spoken by `voice`, at `sampleRate` (a whole number of Hz), as espeak-ng made it (its own
// level, peaks below 1). sox does the rate conversion.
inline std::vector<double> speak(const std::string& text, double sampleRate, const Voice& voice = {}) {
    const long rate = std::lround(sampleRate);
    if (rate < 1000 || rate > 768000) throw std::invalid_argument("speak: unsupported sample rate");
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/sorvo-speech-XXXXXX";
    if (!mkdtemp(dir.data())) throw std::runtime_error("cannot create a temporary folder for speech");
    const std::string raw = dir + "/speech.wav";
    const std::string converted = dir + "/speech-rate.wav";
    std::string error;
    std::vector<double> samples;
    if (detail::runProgram({"espeak-ng", "-v", voice.name, "-p", std::to_string(voice.pitch), "-s",
                            std::to_string(voice.speed), "-w", raw, "--", text}) != 0) {
        error = "espeak-ng failed (tools/setup.sh installs it) for voice " + voice.name;
    } else if (detail::runProgram({"sox", "-q", raw, "-b", "32", "-e", "floating-point", converted, "rate", "-v",
                                   std::to_string(rate)}) != 0) {
        error = "sox failed (tools/setup.sh installs it) converting speech to " + std::to_string(rate) + " Hz";
    } else {
        try {
            double fileRate = 0.0;
            samples = readWav(converted, fileRate);
            if (std::lround(fileRate) != rate) error = "sox wrote an unexpected sample rate";
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    std::remove(raw.c_str());
    std::remove(converted.c_str());
    rmdir(dir.c_str());
    if (!error.empty()) throw std::runtime_error(error);
    if (samples.empty()) throw std::runtime_error("espeak-ng produced no audio for voice " + voice.name);
    return samples;
}

// Deterministic pink-ish room noise (-3 dB per octave from about 20 Hz up, with a gentle low rumble) at a
// whole-signal RMS of `rmsDbFs`. The same seed gives the same samples on every machine.
inline std::vector<double> roomNoise(std::size_t n, double sampleRate, double rmsDbFs, std::uint64_t seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    auto next = [&]() {  // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    auto uniform = [&]() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; };
    // Paul Kellet's economy pink filter (designed for 44.1 kHz; close enough at other rates for noise).
    double b0 = 0, b1 = 0, b2 = 0;
    double rumble = 0.0;
    const double rumbleCoef = 1.0 - std::exp(-2.0 * 3.14159265358979323846 * 60.0 / sampleRate);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double white = (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508;  // ~unit variance
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        rumble += (white - rumble) * rumbleCoef;
        out[i] = b0 + b1 + b2 + white * 0.1848 + 2.0 * rumble;
    }
    // Remove the DC the rumble may carry, then set the level.
    double mean = 0.0;
    for (double v : out) mean += v;
    mean /= std::max<std::size_t>(1, n);
    for (double& v : out) v -= mean;
    scaleToRmsDb(out, rmsDbFs);
    return out;
}

}  // namespace sorvotest
