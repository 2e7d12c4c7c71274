// The host clock: a wrap past 2^32 (awake and asleep), Resume with stale stamps after a short
// and a very long sleep, and events sent before Open from a clock past 2^31.
#include "tools/host/validator/Checks.h"

#include "se_sdk/host/Numbers.h"
#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

/// The value a Float, Bool or Choice input starts from: its last --set value, else its
/// declared default. False for a pin without either, or of another datatype.
bool StartValue(CheckContext &check, const HostPin &pin, int32_t &word, std::string &text) {
    if (!pin.IsInput() ||
        !(pin.Is(PinDataType::Float) || pin.Is(PinDataType::Bool) || pin.Is(PinDataType::Choice)))
        return false;
    for (size_t i = check.Start().size(); i-- > 0;)
        if (check.Start()[i].event.target == pin.index) {
            word = check.Start()[i].event.value_b;
            text = check.Sets()[i].value;
            return true;
        }
    text = pin.default_value;
    if (pin.Is(PinDataType::Float)) {
        char *end = nullptr;
        const float value = std::strtof(text.c_str(), &end);
        std::memcpy(&word, &value, sizeof word);
        return end != text.c_str() && *end == '\0';
    }
    int64_t value = 0;
    if (!ParseInteger(text, value) || value < INT32_MIN || value > INT32_MAX)
        return false;
    word = static_cast<int32_t>(value);
    return true;
}

/// An input's value through the quiet span of an event list, with the text that names it, and
/// whether it was chosen to make the module rest (set with --set, or moved to a range end),
/// which the waking event moves first.
struct Held {
    const HostPin *pin;
    int32_t word;
    std::string text;
    bool chosen;
};

bool IsSet(CheckContext &check, const HostPin &pin) {
    for (const TimelineEvent &e : check.Start())
        if (e.event.target == pin.index)
            return true;
    return false;
}

/// Every input with a start value, at it: its --set value, else its declared default.
std::vector<Held> StartValues(CheckContext &check) {
    std::vector<Held> held;
    for (const HostPin &pin : check.Pins()) {
        int32_t word = 0;
        std::string text;
        if (StartValue(check, pin, word, text))
            held.push_back({&pin, word, text, IsSet(check, pin)});
    }
    return held;
}

/// A decimal of 6 to 9 digits that reads back as `value` ("0.05", not "0.0500000007").
std::string FloatText(float value) {
    char number[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(number, sizeof number, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(number, nullptr) == value)
            break;
    }
    return number;
}

/// `start` with every input not set by --set at the low (or `high`) end of what it declares: a
/// Float's or a Choice's range from its hint, a Bool's 0 (or 1). Empty when that moves none.
std::vector<Held> RangeEnds(CheckContext &check, const std::vector<Held> &start, bool high) {
    std::vector<Held> ends = start;
    bool moved = false;
    for (Held &h : ends) {
        if (IsSet(check, *h.pin))
            continue;
        int32_t word = h.word;
        std::string text;
        if (h.pin->Is(PinDataType::Bool)) {
            word = high ? 1 : 0;
            text = std::to_string(word);
        } else if (h.pin->Is(PinDataType::Choice)) {
            int32_t low = 0, top = 0;
            if (!ChoiceRange(*h.pin, low, top))
                continue;
            word = high ? top : low;
            text = std::to_string(word);
        } else {
            const RangeHint range = PinRange(*h.pin);
            if (range.kind != RangeHint::Kind::Range)
                continue;
            const float value = high ? range.SettableHigh() : range.SettableLow();
            std::memcpy(&word, &value, sizeof word);
            text = FloatText(value);
        }
        if (word == h.word)
            continue;
        h = {h.pin, word, text, true};
        moved = true;
    }
    return moved ? ends : std::vector<Held>{};
}

/// "Name=VALUE, ..." of the values in `held`, or of those that differ from `from`.
std::string Named(const std::vector<Held> &held, const std::vector<Held> *from = nullptr) {
    std::string names;
    for (size_t i = 0; i < held.size(); ++i)
        if (from == nullptr || (*from)[i].word != held[i].word)
            names += (names.empty() ? "" : ", ") + held[i].pin->name + "=" + held[i].text;
    return names;
}

/// The base setup's first 20000 samples, then every note off on every channel (so that a
/// MIDI-driven module comes to rest), every input at its value in `held` and the signals silent,
/// over 200000 samples with sleep honoured.
Setup QuietSetup(CheckContext &check, const std::vector<Held> &held) {
    Setup quiet = check.Base();
    quiet.events.clear();
    for (const TimelineEvent &e : check.Base().events)
        if (e.sample < 20000)
            quiet.events.push_back(e);
    for (const HostPin &pin : check.Pins())
        if (pin.IsMidiInput())
            AllNotesOff(pin, 20000, quiet.events);
    DefaultsAt(check.Pins(), 20000, quiet.events);
    for (const Held &h : held)
        quiet.events.push_back({20000, MakePinUpdate(h.pin->index, PinState::Static, h.word)});
    quiet.signals = QuietFrom(check.Base().signals, 20000);
    quiet.options.honour_sleep = true;
    quiet.options.length = 200000;
    return quiet;
}

/// The event that wakes the module, resting with the inputs at `held`. It must change the
/// output, or a Resume that raises stamps to the wrong clock goes unseen: a note-on where there
/// is a MIDI input; without one, an update of a Float or Bool input to a value off the one it
/// rests at (a Float to the middle of its declared range, or of 0 to 1, else a quarter of the
/// way), a chosen input first (what was set to make it rest is what most surely moves it again);
/// then the same of a Choice input; else an event of the base setup. False when there is none.
bool WakingEvent(CheckContext &check, const std::vector<Held> &held, TimelineEvent &waking) {
    const HostPin *midi = MidiInput(check.Pins());
    if (midi != nullptr) {
        waking = MidiAt(0, *midi, 0x90u | 60u << 8 | 100u << 16);
        return true;
    }
    for (const bool choice : {false, true})
        for (const bool chosen_only : {true, false})
            for (const Held &h : held) {
                if ((chosen_only && !h.chosen) || h.pin->Is(PinDataType::Choice) != choice)
                    continue;
                int32_t word = h.word;
                if (h.pin->Is(PinDataType::Float)) {
                    float at;
                    std::memcpy(&at, &h.word, sizeof at);
                    const RangeHint range = PinRange(*h.pin);
                    const bool ranged = range.kind == RangeHint::Kind::Range;
                    float value = ranged ? FloatInRange(range, 500) : 0.5f;
                    if (value == at)
                        value = ranged ? FloatInRange(range, 250) : 0.25f;
                    std::memcpy(&word, &value, sizeof word);
                } else if (h.pin->Is(PinDataType::Bool)) {
                    word = word == 1 ? 0 : 1;
                } else {
                    int32_t low = 0, high = 3;
                    ChoiceRange(*h.pin, low, high);
                    word = h.word < high ? h.word + 1 : h.word - 1;
                    if (word < low)
                        continue; // a range of one value: nothing to move to
                }
                waking = {0, MakePinUpdate(h.pin->index, PinState::Static, word)};
                return true;
            }
    if (check.Base().events.empty())
        return false;
    waking = check.Base().events[check.Base().events.size() / 2];
    return true;
}

/// Sends `late` to the sleeping module of `woken` and wakes it at host sample `wake_at`. After
/// a long sleep the host's clock has run on by 2^31 + 5 samples more and the event is sent just
/// before the wake; else it is sent now, stamped now, and the host wakes the module later.
void SendAndWake(Render &woken, TimelineEvent &late, uint64_t wake_at, bool long_sleep) {
    Renderer &renderer = woken.Driver();
    HostedModule &module = woken.Module();
    if (long_sleep) {
        renderer.SkipTo(wake_at);
        // The stamps of the render move with the clock (the renderer reads the render's
        // options).
        module.Advance(0x80000005u);
        woken.OwnSetup().options.start_clock += 0x80000005u;
        late.event.time_stamp = module.Clock(); // the waking event, before request 8
        module.SendEvent(late.event);
    } else {
        late.event.time_stamp = module.Clock();
        module.SendEvent(late.event);
        renderer.SkipTo(wake_at);
    }
    renderer.Wake();
    renderer.RunTo(woken.Length());
}

/// Resume after a sleep with stale stamps: an event sent while asleep, with a stamp the host's
/// clock then passes, takes effect when the host wakes the module. After a sleep of 2^31
/// samples or more (13.5 hours at 44.1 kHz), the waking event, sent before request 8 and
/// stamped with the host's clock, looks earlier than the module's stale clock: it must be
/// queued, not refused, and take effect at the wake as well. The shared body of resume and
/// long-sleep.
void Wake(CheckContext &check, bool long_sleep) {
    if (!check.Prepare())
        return;
    // Until the module asks to sleep: the inputs at their start values, then every input not
    // set with --set at the low ends of the ranges, then at the high ends.
    std::vector<std::vector<Held>> tries = {StartValues(check)};
    for (const bool high : {false, true}) {
        std::vector<Held> ends = RangeEnds(check, tries[0], high);
        bool again = ends.empty();
        for (const std::vector<Held> &before : tries)
            again |= !ends.empty() && Named(ends) == Named(before);
        if (!again)
            tries.push_back(ends);
    }
    std::string error;
    std::unique_ptr<Render> woken;
    Setup quiet;
    const std::vector<Held> *slept = nullptr;
    for (const std::vector<Held> &held : tries) {
        quiet = QuietSetup(check, held);
        woken = check.Open(quiet, error);
        if (!woken)
            return check.Fail(error);
        // Past every event of the base setup, until the module asks to sleep.
        Renderer &renderer = woken->Driver();
        while (renderer.Position() < 150000 &&
               (renderer.Position() <= 20000 || !renderer.Sleeping()))
            renderer.RunTo(renderer.Position() + 1024);
        if (renderer.Sleeping()) {
            slept = &held;
            break;
        }
    }
    if (slept == nullptr) {
        if (tries[0].empty())
            return check.Skip(std::string("the module did not ask to sleep (") +
                              (MidiInput(check.Pins()) != nullptr
                                   ? "tried with every note off, for 130000 samples; it has"
                                   : "and has") +
                              " no Float, Bool or Choice input to set)");
        std::string tried = "tried with " + Named(tries[0]);
        for (size_t k = 1; k < tries.size(); ++k)
            tried += ", then with " + Named(tries[k], &tries[0]) +
                     (k == 1 ? " at the low ends of the declared ranges" : " at the high ends");
        return check.Skip("the module did not ask to sleep (" + tried +
                          "; try others with validate --set PIN=VALUE)");
    }
    TimelineEvent late;
    if (!WakingEvent(check, *slept, late))
        return check.Skip("the module asked to sleep, but has no input whose update could wake it "
                          "(no MIDI, Float, Bool or Choice input)");
    Renderer &renderer = woken->Driver();
    const uint64_t wake_at = renderer.Position() + 3 * 1024;
    SendAndWake(*woken, late, wake_at, long_sleep);

    Setup expected = quiet;
    late.sample = wake_at;
    expected.events.push_back(late);
    std::unique_ptr<Render> reference = check.Open(expected, error);
    if (!reference)
        return check.Fail(error);
    const std::string at = "at sample " + std::to_string(wake_at);
    check.Give(check.CompareRenders(
        *reference, *woken,
        {"the waking event in the timeline " + at,
         long_sleep ? "the waking event sent after a sleep of 2^31 samples, before "
                      "Resume, woken " +
                          at
                    : "the waking event sent while asleep, woken " + at}));
}

void Wrap(CheckContext &check) {
    // A host clock that starts a few blocks before 2^32.
    if (!check.Prepare())
        return;
    Setup s = check.Base();
    s.options.start_clock = 0u - 3u * 1024u - 17u;
    check.Give(check.Compare(check.Base(), s));
}

void WrapSleeping(CheckContext &check) {
    if (!check.Prepare())
        return;
    Setup s = check.Base();
    s.options.start_clock = 0u - 3u * 1024u - 17u;
    s.options.honour_sleep = true;
    check.Give(check.Compare(check.Base(), s));
}

void ResumeStale(CheckContext &check) {
    Wake(check, false);
}

void LongSleep(CheckContext &check) {
    Wake(check, true);
}

void BeforeOpen(CheckContext &check) {
    // Events sent before Open, from a host whose clock is past 2^31: the module does not know
    // the clock yet and must queue them as sent, to take effect at their samples.
    if (!check.Prepare())
        return;
    Setup s = check.Base();
    s.options.start_clock = 0xFFFFC9DAu;
    std::vector<TimelineEvent> early, rest;
    for (const TimelineEvent &e : s.events)
        (e.sample < 4096 ? early : rest).push_back(e);
    Setup late = s;
    late.events = rest;
    std::string error;
    std::unique_ptr<Render> plain = check.Open(s, error);
    if (!plain)
        return check.Fail(error);
    std::unique_ptr<Render> sent_early = check.Open(late, error, [&](HostedModule &instance) {
        for (const TimelineEvent &e : early) {
            SeHostEvent event = e.event;
            event.time_stamp = s.options.start_clock + static_cast<uint32_t>(e.sample);
            instance.SendEvent(event);
        }
    });
    if (!sent_early)
        return check.Fail(error);
    check.Give(
        check.CompareRenders(*plain, *sent_early,
                             {SetupName(s) + ", every event in the timeline",
                              SetupName(s) + ", the first 4096 samples' events sent before Open"}));
}

} // namespace

std::vector<CheckEntry> ClockChecks() {
    return {
        {"wrap", "a clock that wraps past 2^32 changes nothing", Wrap},
        {"wrap-sleeping", "a clock that wraps past 2^32 while sleeping changes nothing",
         WrapSleeping},
        {"resume", "Resume raises stale stamps", ResumeStale},
        {"long-sleep",
         "an event sent after a sleep of 2^31 samples, before Resume, takes effect at the wake",
         LongSleep},
        {"before-open",
         "events sent before Open, from a host clock past 2^31, take effect at their sample",
         BeforeOpen},
    };
}

} // namespace validator
