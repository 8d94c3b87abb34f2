// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/wavepump/sim_station.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>

#include "base/options.h"
#include "dsp/rx_calibration.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kDegToRad = kTwoPi / 360.0;

double bin_hz(int bin) { return bin * static_cast<double>(kSimRate) / kSimFftSize; }

// Amplitude of a wave that reads level_db: the analysis window's sum falls 2/N
// short of N/2, which the amplitude makes good.
double wave_amplitude(double level_db) {
    return 32768.0 * std::pow(10.0, level_db / 20.0) / (1.0 - 2.0 / kSimFftSize);
}

// Morse of the beacon's letters; the key pattern is built in dots.
const char* morse_of(char c) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
        case 'A': return ".-";
        case 'B': return "-...";
        case 'C': return "-.-.";
        case 'D': return "-..";
        case 'E': return ".";
        case 'F': return "..-.";
        case 'G': return "--.";
        case 'H': return "....";
        case 'I': return "..";
        case 'J': return ".---";
        case 'K': return "-.-";
        case 'L': return ".-..";
        case 'M': return "--";
        case 'N': return "-.";
        case 'O': return "---";
        case 'P': return ".--.";
        case 'Q': return "--.-";
        case 'R': return ".-.";
        case 'S': return "...";
        case 'T': return "-";
        case 'U': return "..-";
        case 'V': return "...-";
        case 'W': return ".--";
        case 'X': return "-..-";
        case 'Y': return "-.--";
        case 'Z': return "--..";
        default: return "";
    }
}

// One message period in dots: element gap 1, letter gap 3, word gap 7, and a
// pause of 14 dots before the message repeats.
std::vector<int> key_pattern(const char* text) {
    std::vector<int> key;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') {
            key.insert(key.end(), 4, 0);  // letter gap 3 already there: 7 in all
            continue;
        }
        for (const char* m = morse_of(*p); *m; ++m) {
            key.insert(key.end(), *m == '-' ? 3 : 1, 1);
            key.push_back(0);
        }
        key.insert(key.end(), 2, 0);
    }
    key.insert(key.end(), 11, 0);
    return key;
}

const Options& default_options() {
    static const Options options;
    return options;
}

// Sferic burst: a Gaussian envelope on the centre frequency, short enough to
// span the band; the template is kSfericLen frames long with its peak at the
// middle.
constexpr int kSfericLen = 128;
constexpr double kSfericSigmaHz = 500;  // [Hz] spectral width
constexpr double kSfericEdgeHz = 400;   // [Hz] taper to 0 at both band ends
// Peak scale of a burst, log-uniform: strong enough that the blanker at
// kSimBlankerLevel takes nearly all of its energy, and mostly short of clipping.
constexpr double kSfericAmpLow = 18000, kSfericAmpHigh = 31000;

// The burst's spectrum: a Gaussian around the centre frequency, taken smoothly
// to 0 at 0 Hz and at half the rate, where a real signal's spectrum cannot carry
// the H channel's phase turn; without that taper H would ring on for many frames.
double burst_spectrum(double f, double rate) {
    double g = std::exp(-0.5 * (f - kSimSfericHz) * (f - kSimSfericHz) / (kSfericSigmaHz * kSfericSigmaHz));
    double edge = std::min(f, rate / 2 - f) / kSfericEdgeHz;
    if (edge < 1) g *= edge <= 0 ? 0 : 0.5 - 0.5 * std::cos(kTwoPi / 2 * edge);
    return g;
}

}  // namespace

const std::vector<SimSignal>& sim_scene() {
    static const std::vector<SimSignal> scene = {
        {"carrier 1", bin_hz(60), bin_hz(60), 60, -37, 45},
        {"carrier 2", bin_hz(150), bin_hz(150), 150, -43, 120},
        {"carrier 3", bin_hz(250), bin_hz(250), 250, -49, 200},
        {"carrier 4", bin_hz(320), bin_hz(320), 320, -40, 285},
        {"carrier 5", bin_hz(430), bin_hz(430), 430, -52, 340},
        {"beacon", bin_hz(380), bin_hz(380), 380, -46, 250},
        {"drift", 1000, 1060, -1, -50, 20},
    };
    return scene;
}

SimCorrection sim_default_correction(double f) { return sim_correction(f, kSimBaseHz); }

SimCorrection sim_correction(double f, double base_hz) {
    Options o = default_options();
    o.base_freq = static_cast<float>(base_hz);
    const float pi = static_cast<float>(4.0 * std::atan(1.0));
    float phase = phase_model(o, pi, static_cast<float>(f));
    float a_e = 1;
    float a_h = o.ahe_ratio;
    if (o.antenna_model_on == 1) antenna_model(o, static_cast<float>(f), a_e, a_h, phase);
    return {a_e, a_h, phase};
}

void SimStation::Pcg32::seed(uint64_t init_state, uint64_t stream) {
    state = 0;
    inc = (stream << 1u) | 1u;
    next();
    state += init_state;
    next();
}

[[gnu::always_inline]] inline uint32_t SimStation::Pcg32::next() {
    uint64_t old = state;
    state = old * 6364136223846793005ULL + inc;
    uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

double sim_noise_rms(double noise_db) {
    // A Hann-windowed bin gathers 3N/8 of the noise power against (N/4)^2 of a
    // unit wave's: mean power 6 sigma^2 / N relative to the wave.
    return 32768.0 * std::pow(10.0, noise_db / 20.0) * std::sqrt(kSimFftSize / 6.0);
}

void SimStation::Pcg32::advance(uint64_t steps) {
    // The LCG's jump ahead in log(steps) squarings (Brown, "Random number
    // generation with arbitrary strides").
    uint64_t mult = 6364136223846793005ULL, plus = inc, acc_mult = 1, acc_plus = 0;
    for (; steps > 0; steps >>= 1) {
        if (steps & 1) {
            acc_mult *= mult;
            acc_plus = acc_plus * mult + plus;
        }
        plus = (mult + 1) * plus;
        mult *= mult;
    }
    state = acc_mult * state + acc_plus;
}

double SimStation::Pcg32::uniform() { return next() * (1.0 / 4294967296.0); }

SimStation::SimStation(int rate, uint32_t seed) : SimStation(rate, seed, kSimAll) {}

// A wave of bearing B arrives with E x conj(H) at angle B - 90 deg after the
// correction. The correction turns H by `phase` and scales it by a_h, E by a_e; a
// time-domain phase lead of H over E shows as the negative angle in the
// spectrum. So H is written with the lead (B - 90) + phase and the amplitudes are
// divided by the factors the correction will multiply. The station corrects a
// bin with the factors of its centre frequency, so a wave between bins is written
// with those of the bin that reads it (the nearest at N = kSimFftSize): that bin
// shows its bearing exactly, with |E| = |H|.
SimStation::Wave SimStation::make_wave(double hz, double level_db, double bearing_deg, Pcg32& phase_rng) const {
    const double bin_width = static_cast<double>(rate_) / kSimFftSize;
    const SimCorrection c = sim_correction(std::nearbyint(hz / bin_width) * bin_width, base_hz_);
    const double a = wave_amplitude(level_db);
    Wave w;
    w.hz = hz;
    w.bin = -1;
    w.e_amp = a / c.a_e;
    w.h_amp = a / c.a_h;
    w.e_phase = phase_rng.uniform() * kTwoPi;
    w.h_lead = (bearing_deg - 90.0) * kDegToRad + c.phase;
    const double cycles = hz / rate_;
    const double turn = kTwoPi * (cycles - std::floor(cycles));
    w.r_re = std::cos(turn);
    w.r_im = std::sin(turn);
    w.hc_re = w.h_amp * std::cos(w.h_lead);
    w.hc_im = w.h_amp * std::sin(w.h_lead);
    anchor_wave(w, 0);
    return w;
}

void SimStation::anchor_wave(Wave& w, int64_t n) const {
    // Cycles counted from the frame number, so a carrier stays on its bin centre
    // exactly however long the run.
    const double cycles = w.hz * static_cast<double>(n) / rate_;
    const double ph = kTwoPi * (cycles - std::floor(cycles)) + w.e_phase;
    w.z_re = std::cos(ph);
    w.z_im = std::sin(ph);
}

SimStation::SimStation(int rate, uint32_t seed, const SimSetup& setup)
    : rate_(rate > 0 ? rate : kSimRate), seed_(seed), parts_(kSimCarriers | kSimNoise),
      base_hz_(setup.base_hz), noise_rms_(setup.noise_rms) {
    noise_rng_.seed(seed_, 1);
    Pcg32 phase_rng;
    phase_rng.seed(seed_, 3);
    for (const SimCarrier& c : setup.carriers) carriers_.push_back(make_wave(c.audio_hz, c.level_db, c.bearing_deg, phase_rng));
}

SimStation::SimStation(int rate, uint32_t seed, unsigned parts)
    : rate_(rate > 0 ? rate : kSimRate), seed_(seed), parts_(parts) {
    noise_rng_.seed(seed_, 1);
    sferic_rng_.seed(seed_, 2);
    Pcg32 phase_rng;
    phase_rng.seed(seed_, 3);

    const std::vector<SimSignal>& scene = sim_scene();
    for (const SimSignal& s : scene) {
        if (s.audio_hz_high >= rate_ / 2.0) continue;  // above this rate's band
        if (std::strncmp(s.name, "carrier", 7) == 0) {
            carriers_.push_back(make_wave(s.audio_hz, s.level_db, s.bearing_deg, phase_rng));
            carriers_.back().bin = s.bin;
        } else if (std::strcmp(s.name, "beacon") == 0) {
            beacon_ = make_wave(s.audio_hz, s.level_db, s.bearing_deg, phase_rng);
            beacon_.bin = s.bin;
        }
        else {
            drift_amp_ = wave_amplitude(s.level_db);
            drift_bearing_ = (s.bearing_deg - 90.0) * kDegToRad;
            drift_phase_ = phase_rng.uniform() * kTwoPi;
            drift_period_ = 2 * std::llround(kSimDriftPeriod * rate_ / 2);
            anchor_drift(0);
        }
    }
    key_ = key_pattern(kSimBeaconText);

    // Sferic templates from bearing 160, made bin by bin of a kSfericLen-point
    // transform with the analysis's sign convention (spectrum = sum x[n] e^(+i w n)):
    // E is the burst, H is E through the inverse correction and the bearing turn.
    const int m = kSfericLen;
    const double centre = m / 2;
    const double turn = (kSimSfericBearing - 90.0) * kDegToRad;
    std::vector<std::complex<double>> e_spec(m, 0), h_spec(m, 0);
    auto to_time = [&](const std::vector<std::complex<double>>& bins) {
        std::vector<double> x(m);
        for (int n = 0; n < m; ++n) {
            std::complex<double> acc = 0;
            for (int k = 0; k < m; ++k) acc += bins[k] * std::polar(1.0, -kTwoPi * n * k / m);
            x[n] = acc.real() / m;
        }
        return x;
    };
    for (std::complex<double> phase : {std::complex<double>(1, 0), std::complex<double>(0, 1)}) {
        for (int k = 1; k < m / 2; ++k) {
            double f = static_cast<double>(k) * rate_ / m;
            SimCorrection c = sim_default_correction(f);
            e_spec[k] = burst_spectrum(f, rate_) * phase * std::polar(1.0, kTwoPi * k * centre / m);
            h_spec[k] = e_spec[k] * (c.a_e / c.a_h) * std::polar(1.0, -(turn + c.phase));
            e_spec[m - k] = std::conj(e_spec[k]);
            h_spec[m - k] = std::conj(h_spec[k]);
        }
        (phase.real() == 1 ? sf_e_cos_ : sf_e_sin_) = to_time(e_spec);
        (phase.real() == 1 ? sf_h_cos_ : sf_h_sin_) = to_time(h_spec);
    }
    // A unit burst peaks at 1 in E.
    double peak = 0;
    for (double v : sf_e_cos_) peak = std::max(peak, std::fabs(v));
    for (auto* t : {&sf_e_cos_, &sf_e_sin_, &sf_h_cos_, &sf_h_sin_})
        for (double& v : *t) v /= peak;
    next_sferic_ = static_cast<int64_t>(
        std::llround(-std::log(1.0 - sferic_rng_.uniform()) * rate_ / kSimSfericRate));
}

namespace {

// cos and sin of 2 pi k / 2^32 for a 32-bit k: a table of the top 10 bits and
// short series for the rest (below 2 pi / 1024), within two units in the last
// place of the library's, at a fraction of its cost.
struct TurnTable {
    static constexpr int kBits = 10;
    double c[1 << kBits], s[1 << kBits];
    TurnTable() {
        for (int j = 0; j < (1 << kBits); ++j) {
            c[j] = std::cos(kTwoPi * j / (1 << kBits));
            s[j] = std::sin(kTwoPi * j / (1 << kBits));
        }
    }
    void turn(uint32_t k, double& cos_out, double& sin_out) const {
        const uint32_t j = k >> (32 - kBits);
        const double t = static_cast<double>(k & ((1u << (32 - kBits)) - 1)) * (kTwoPi / 4294967296.0);
        const double t2 = t * t;
        const double ct = 1 - t2 * (0.5 - t2 * (1.0 / 24 - t2 * (1.0 / 720)));
        const double st = t * (1 - t2 * (1.0 / 6 - t2 * (1.0 / 120)));
        cos_out = c[j] * ct - s[j] * st;
        sin_out = s[j] * ct + c[j] * st;
    }
};

const TurnTable& turn_table() {
    static const TurnTable table;
    return table;
}

}  // namespace

[[gnu::always_inline]] inline void SimStation::gauss_pair(double& first, double& second) {
    const double u1 = 1.0 - noise_rng_.uniform();  // (0, 1]
    const uint32_t k = noise_rng_.next();          // the angle, 2 pi k / 2^32
    const double r = std::sqrt(-2.0 * std::log(u1));
    double c, s;
    turn_table().turn(k, c, s);
    first = r * c;
    second = r * s;
}

double SimStation::beacon_envelope(int64_t frame) const {
    const double ramp = 0.005;  // [s] raised-cosine key edges against clicks
    const int period = static_cast<int>(key_.size());
    double u = static_cast<double>(frame) / rate_ / kSimDotSeconds;  // [dots]
    auto key_at = [&](int64_t i) { return key_[static_cast<size_t>(((i % period) + period) % period)]; };
    int64_t j = static_cast<int64_t>(std::llround(u));
    double d = (u - static_cast<double>(j)) * kSimDotSeconds;  // [s] from the nearest dot boundary
    int before = key_at(j - 1), after = key_at(j);
    if (before != after && std::fabs(d) < ramp / 2) {
        double x = (d + ramp / 2) / ramp;
        double s = 0.5 - 0.5 * std::cos(kTwoPi / 2 * x);
        return before + (after - before) * s;
    }
    return key_at(static_cast<int64_t>(std::floor(u)));
}

double SimStation::drift_hz(int64_t frame) const {
    const SimSignal& d = sim_scene().back();
    double x = static_cast<double>(frame) / rate_ / kSimDriftPeriod;
    double tri = 1.0 - std::fabs(1.0 - 2.0 * (x - std::floor(x)));
    return d.audio_hz + (d.audio_hz_high - d.audio_hz) * tri;
}

void SimStation::schedule_sferics(int64_t until) {
    const double lo = std::log(kSfericAmpLow), hi = std::log(kSfericAmpHigh);
    while (next_sferic_ < until) {
        Sferic s;
        s.start = next_sferic_;
        s.amp = std::exp(lo + (hi - lo) * sferic_rng_.uniform());
        double alpha = sferic_rng_.uniform() * kTwoPi;
        s.cos_part = std::cos(alpha);
        s.sin_part = -std::sin(alpha);
        sferics_.push_back(s);
        sferic_log_.push_back(s.start);
        int64_t gap = std::llround(-std::log(1.0 - sferic_rng_.uniform()) * rate_ / kSimSfericRate);
        next_sferic_ += std::max<int64_t>(gap, 1);
    }
}

void SimStation::add_sferics(double* e, double* h, int64_t first, int frames) {
    const int64_t last = first + frames;
    schedule_sferics(last);
    for (const Sferic& s : sferics_) {
        int64_t from = std::max(first, s.start);
        int64_t to = std::min(last, s.start + kSfericLen);
        for (int64_t f = from; f < to; ++f) {
            size_t k = static_cast<size_t>(f - s.start);
            size_t i = static_cast<size_t>(f - first);
            e[i] += s.amp * (s.cos_part * sf_e_cos_[k] + s.sin_part * sf_e_sin_[k]);
            h[i] += s.amp * (s.cos_part * sf_h_cos_[k] + s.sin_part * sf_h_sin_[k]);
        }
    }
    std::erase_if(sferics_, [&](const Sferic& s) { return s.start + kSfericLen <= last; });
}

namespace {

// Phasors are set exactly from the frame number at every multiple of this, so
// the recurrences never wander, and the stream does not depend on the calls.
constexpr int64_t kAnchorFrames = 256;
// Calls of this many frames and more are made in up to kSimThreads parts at once.
constexpr int64_t kSimThreadedFrames = 1 << 16;
constexpr int64_t kSimThreads = 3;

// The triangle's sum of tri(k / T) over k < m, times T, for 0 <= m <= T (T even):
// tri rises as 2k / T up to k = T / 2 and falls as 2 - 2k / T after it.
int64_t triangle_sum_t(int64_t m, int64_t period) {
    const int64_t half = period / 2;
    if (m <= half + 1) return m * (m - 1);
    return half * (half + 1) + 2 * period * (m - half - 1) - (m * (m - 1) - half * (half + 1));
}

// Half-way rounding to even, as nearbyint does, without a library call; exact
// for every |v| below 2^51.
int16_t to16(double v) {
    constexpr double kShift = 6755399441055744.0;  // 1.5 x 2^52
    const double r = (v + kShift) - kShift;
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

void SimStation::anchor_drift(int64_t n) {
    if (drift_amp_ <= 0) return;
    const SimSignal& d = sim_scene().back();
    const double lo = d.audio_hz, span = d.audio_hz_high - d.audio_hz;
    const int64_t period = drift_period_, half = period / 2;
    const int64_t p = n / period, m = n % period;
    // The E phase is 2 pi x the cycles of every frame before n: lo / rate each,
    // and span / rate x the triangle's sum, both taken modulo whole cycles.
    const double base = std::fmod(static_cast<double>(n) * lo, static_cast<double>(rate_)) / rate_;
    const int64_t whole = period * rate_;  // T x rate
    const __int128 tri = static_cast<__int128>(p) * triangle_sum_t(period, period) + triangle_sum_t(m, period);
    const double moving = std::fmod(static_cast<double>(static_cast<int64_t>(tri % whole)) * span,
                                    static_cast<double>(whole)) / static_cast<double>(whole);
    double cycles = base + moving;
    cycles -= std::floor(cycles);
    const double ph = drift_phase_ + kTwoPi * cycles;
    dz_re_ = std::cos(ph);
    dz_im_ = std::sin(ph);
    // This frame's frequency, and its step to the next.
    const double f = lo + span * (m <= half ? 2.0 * m / period : 2.0 - 2.0 * m / period);
    dr_re_ = std::cos(kTwoPi * f / rate_);
    dr_im_ = std::sin(kTwoPi * f / rate_);
    const double step = (m < half ? 2.0 : -2.0) * span / period;
    dq_re_ = std::cos(kTwoPi * step / rate_);
    dq_im_ = std::sin(kTwoPi * step / rate_);
    const SimCorrection c = sim_correction(f, base_hz_);
    d_ea_ = drift_amp_ / c.a_e;
    d_hc_re_ = drift_amp_ / c.a_h * std::cos(drift_bearing_ + c.phase);
    d_hc_im_ = drift_amp_ / c.a_h * std::sin(drift_bearing_ + c.phase);
}

int64_t SimStation::next_anchor(int64_t n) const {
    int64_t next = (n / kAnchorFrames + 1) * kAnchorFrames;
    if (drift_amp_ > 0) {
        // The drift turns at both ends of its triangle.
        const int64_t half = drift_period_ / 2, m = n % drift_period_;
        next = std::min(next, n + (m < half ? half - m : drift_period_ - m));
    }
    return next;
}

// Carriers, beacon and drift through their recurrences, added to e and h.
void SimStation::add_steady(double* e, double* h, int64_t first, int frames) {
    const bool carriers = (parts_ & kSimCarriers) != 0;
    const bool beacon = (parts_ & kSimBeacon) && beacon_.e_amp > 0;
    const bool drift = (parts_ & kSimDrift) && drift_amp_ > 0;
    const int64_t last = first + frames;
    for (int64_t n = first; n < last;) {
        if (n % kAnchorFrames == 0 || (drift_amp_ > 0 && n % (drift_period_ / 2) == 0)) {
            for (Wave& w : carriers_) anchor_wave(w, n);
            anchor_wave(beacon_, n);
            anchor_drift(n);
        }
        const int64_t end = std::min(last, next_anchor(n));
        // The key is steady across the stretch unless an edge's ramp falls in it.
        const double ramp = 0.005 / kSimDotSeconds / 2;  // [dots] half a key ramp
        const double u0 = static_cast<double>(n) / rate_ / kSimDotSeconds;
        const double u1 = static_cast<double>(end - 1) / rate_ / kSimDotSeconds;
        const bool steady_key = std::floor(u0 - ramp) == std::floor(u1 + ramp);
        const double key = beacon && steady_key ? beacon_envelope(n) : 0;
        for (int64_t k = n; k < end; ++k) {
            double ei = 0, hi = 0;
            for (Wave& w : carriers_) {
                if (carriers) {
                    ei += w.e_amp * w.z_re;
                    hi += w.hc_re * w.z_re - w.hc_im * w.z_im;
                }
                const double re = w.z_re * w.r_re - w.z_im * w.r_im;
                w.z_im = w.z_re * w.r_im + w.z_im * w.r_re;
                w.z_re = re;
            }
            Wave& b = beacon_;
            if (beacon) {
                const double env = steady_key ? key : beacon_envelope(k);
                ei += env * b.e_amp * b.z_re;
                hi += env * (b.hc_re * b.z_re - b.hc_im * b.z_im);
            }
            const double re = b.z_re * b.r_re - b.z_im * b.r_im;
            b.z_im = b.z_re * b.r_im + b.z_im * b.r_re;
            b.z_re = re;
            if (drift) {
                ei += d_ea_ * dz_re_;
                hi += d_hc_re_ * dz_re_ - d_hc_im_ * dz_im_;
            }
            const double zr = dz_re_ * dr_re_ - dz_im_ * dr_im_;
            dz_im_ = dz_re_ * dr_im_ + dz_im_ * dr_re_;
            dz_re_ = zr;
            const double rr = dr_re_ * dq_re_ - dr_im_ * dq_im_;
            dr_im_ = dr_re_ * dq_im_ + dr_im_ * dq_re_;
            dr_re_ = rr;
            const size_t i = static_cast<size_t>(k - first);
            e[i] += ei;
            h[i] += hi;
        }
        n = end;
    }
}

void SimStation::fill(double* e, double* h, int64_t first, int frames) {
    add_steady(e, h, first, frames);
    if (parts_ & kSimNoise) {
        for (int i = 0; i < frames; ++i) {
            double a, b;
            gauss_pair(a, b);
            e[i] += noise_rms_ * a;
            h[i] += noise_rms_ * b;
        }
    }
}

void SimStation::generate(int16_t* interleaved, int frames) {
    if (frames <= 0) return;
    // Set aside what the parts' copies of this station need not carry.
    std::vector<double> e_buf, h_buf;
    std::vector<int64_t> log;
    std::vector<Sferic> pending;
    e_buf.swap(e_);
    h_buf.swap(h_);
    log.swap(sferic_log_);
    pending.swap(sferics_);
    e_buf.assign(static_cast<size_t>(frames), 0.0);
    h_buf.assign(static_cast<size_t>(frames), 0.0);
    double* e = e_buf.data();
    double* h = h_buf.data();
    // A long call in parts side by side. Every part after the first starts on an
    // anchor, where the waves are set from the frame number, with the noise
    // stream stepped on by the draws before it: the same frames as in one piece.
    const int64_t part = (static_cast<int64_t>(frames) / kSimThreads + kAnchorFrames - 1) / kAnchorFrames * kAnchorFrames;
    std::vector<int64_t> starts = {frame_};
    if (frames >= kSimThreadedFrames)
        for (int64_t at = (frame_ / kAnchorFrames + 1) * kAnchorFrames + part; at < frame_ + frames - kAnchorFrames; at += part)
            starts.push_back(at);
    starts.push_back(frame_ + frames);
    const uint64_t draws = (parts_ & kSimNoise) ? 2 : 0;  // noise numbers per frame
    std::vector<std::thread> helpers;
    std::vector<SimStation> copies;
    copies.reserve(starts.size());
    for (size_t k = 0; k + 2 < starts.size(); ++k) {
        copies.push_back(*this);
        copies.back().noise_rng_.advance(draws * static_cast<uint64_t>(starts[k] - frame_));
    }
    for (size_t k = 0; k < copies.size(); ++k)
        helpers.emplace_back([&, k] {
            const size_t at = static_cast<size_t>(starts[k] - frame_);
            copies[k].fill(e + at, h + at, starts[k], static_cast<int>(starts[k + 1] - starts[k]));
        });
    // The last part here, leaving this state where the call ends.
    const int64_t from = starts[starts.size() - 2];
    noise_rng_.advance(draws * static_cast<uint64_t>(from - frame_));
    fill(e + (from - frame_), h + (from - frame_), from, static_cast<int>(frame_ + frames - from));
    for (std::thread& t : helpers) t.join();
    e_.swap(e_buf);
    h_.swap(h_buf);
    sferic_log_.swap(log);
    sferics_.swap(pending);

    if (parts_ & kSimSferics) add_sferics(e, h, frame_, frames);
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = to16(e[i]);
        interleaved[2 * i + 1] = to16(h[i]);
    }
    frame_ += frames;
}
