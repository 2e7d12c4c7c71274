// The host clock: a wrap past 2^32 (awake and asleep), Resume with stale stamps after a short
// and a very long sleep, and events sent before Open from a clock past 2^31.
#include "tools/host/validator/Checks.h"

#include "tools/host/text/Integer.h"
#include "tools/host/validator/Sessions.h"
#include "tools/host/validator/Signals.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

/// The value a Float, Bool or Choice input starts from: its last --set value, else its
/// declared default. False for a pin without either, or of another datatype.
bool StartValue(Battery &b, const HostPin &pin, int32_t &word, std::string &text) {
    if (!pin.IsInput() ||
        !(pin.Is(PinDataType::Float) || pin.Is(PinDataType::Bool) || pin.Is(PinDataType::Choice)))
        return false;
    for (size_t i = b.Start().size(); i-- > 0;)
        if (b.Start()[i].event.target == pin.index) {
            word = b.Start()[i].event.value_b;
            text = b.Sets()[i].substr(b.Sets()[i].find('=') + 1);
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

/// Every input with a start value back at it at `at`; answers them as "Name=VALUE, ...".
std::string StartValuesAt(Battery &b, uint64_t at, std::vector<TimelineEvent> &events) {
    std::string tried;
    for (const HostPin &pin : b.Pins()) {
        int32_t word = 0;
        std::string text;
        if (!StartValue(b, pin, word, text))
            continue;
        events.push_back({at, MakePinUpdate(pin.index, PinState::Static, word)});
        tried += (tried.empty() ? "" : ", ") + pin.name + "=" + text;
    }
    return tried;
}

/// The session's first 20000 samples, then every note off on every channel (so that a
/// MIDI-driven module comes to rest), every input back to the value it started from (its --set
/// value, else its default) and the signals silent, over 200000 samples with sleep honoured.
/// `tried` names the values.
Setup QuietSession(Battery &b, std::string &tried) {
    Setup quiet = b.Base();
    quiet.events.clear();
    for (const TimelineEvent &e : b.Base().events)
        if (e.sample < 20000)
            quiet.events.push_back(e);
    for (const HostPin &pin : b.Pins())
        if (pin.IsMidiInput())
            AllNotesOff(pin, 20000, quiet.events);
    DefaultsAt(b.Pins(), 20000, quiet.events);
    tried = StartValuesAt(b, 20000, quiet.events);
    quiet.signals = QuietFrom(b.Base().signals, 20000);
    quiet.options.honour_sleep = true;
    quiet.options.length = 200000;
    return quiet;
}

/// The event that wakes the module. It must change the output, or a Resume that raises stamps
/// to the wrong clock goes unseen: a note-on where there is a MIDI input; without one, an
/// update of a Float or Bool input to a value off the one it started from, a --set input first
/// (what the user set to make it rest is what most surely moves it again); else an event of the
/// session.
TimelineEvent WakingEvent(Battery &b) {
    const HostPin *midi = MidiInput(b.Pins());
    if (midi != nullptr)
        return MidiAt(0, *midi, 0x90u | 60u << 8 | 100u << 16);
    for (const bool set_only : {true, false})
        for (const HostPin &pin : b.Pins()) {
            if (!pin.IsInput() || !(pin.Is(PinDataType::Float) || pin.Is(PinDataType::Bool)))
                continue;
            bool set = false;
            for (const TimelineEvent &e : b.Start())
                set |= e.event.target == pin.index;
            if (set_only && !set)
                continue;
            int32_t word = 0;
            std::string text;
            StartValue(b, pin, word, text);
            if (pin.Is(PinDataType::Float)) {
                float start;
                std::memcpy(&start, &word, sizeof start);
                const float value = start == 0.5f ? 0.25f : 0.5f;
                std::memcpy(&word, &value, sizeof word);
            } else {
                word = word == 1 ? 0 : 1;
            }
            return {0, MakePinUpdate(pin.index, PinState::Static, word)};
        }
    return b.Base().events[b.Base().events.size() / 2];
}

/// Sends `late` to the sleeping module of `woken` and wakes it at host sample `wake_at`. After
/// a long sleep the host's clock has run on by 2^31 + 5 samples more and the event is sent just
/// before the wake; else it is sent now, stamped now, and the host wakes the module later.
void SendAndWake(Stream &woken, TimelineEvent &late, uint64_t wake_at, bool long_sleep) {
    Renderer &renderer = woken.Driver();
    HostedModule &module = woken.Module();
    if (long_sleep) {
        renderer.SkipTo(wake_at);
        // The stamps of the render move with the clock (the renderer reads the stream's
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
void Wake(Battery &b, bool long_sleep) {
    if (!b.Prepare())
        return;
    std::string tried;
    const Setup quiet = QuietSession(b, tried);
    std::string error;
    std::unique_ptr<Stream> woken = b.Open(quiet, error);
    if (!woken)
        return b.Fail(error);
    // Past every event of the session, until the module asks to sleep.
    Renderer &renderer = woken->Driver();
    while (renderer.Position() < 150000 && (renderer.Position() <= 20000 || !renderer.Sleeping()))
        renderer.RunTo(renderer.Position() + 1024);
    if (!renderer.Sleeping() || b.Base().events.empty())
        return b.Skip(
            "the module did not ask to sleep" +
            (tried.empty()
                 ? std::string(" (and has no Float, Bool or Choice input to set)")
                 : " (tried with " + tried + "; try others with validate --set PIN=VALUE)"));
    TimelineEvent late = WakingEvent(b);
    const uint64_t wake_at = renderer.Position() + 3 * 1024;
    SendAndWake(*woken, late, wake_at, long_sleep);

    Setup expected = quiet;
    late.sample = wake_at;
    expected.events.push_back(late);
    std::unique_ptr<Stream> reference = b.Open(expected, error);
    if (!reference)
        return b.Fail(error);
    const std::string at = "at sample " + std::to_string(wake_at);
    b.SameStreams(*reference, *woken,
                  {"the waking event in the timeline " + at,
                   long_sleep ? "the waking event sent after a sleep of 2^31 samples, before "
                                "Resume, woken " +
                                    at
                              : "the waking event sent while asleep, woken " + at});
}

void Wrap(Battery &b) {
    // A host clock that starts a few blocks before 2^32.
    if (!b.Prepare())
        return;
    Setup s = b.Base();
    s.options.start_clock = 0u - 3u * 1024u - 17u;
    b.Same(b.Base(), s);
}

void WrapSleeping(Battery &b) {
    if (!b.Prepare())
        return;
    Setup s = b.Base();
    s.options.start_clock = 0u - 3u * 1024u - 17u;
    s.options.honour_sleep = true;
    b.Same(b.Base(), s);
}

void ResumeStale(Battery &b) {
    Wake(b, false);
}

void LongSleep(Battery &b) {
    Wake(b, true);
}

void BeforeOpen(Battery &b) {
    // Events sent before Open, from a host whose clock is past 2^31: the module does not know
    // the clock yet and must queue them as sent, to take effect at their samples.
    if (!b.Prepare())
        return;
    Setup s = b.Base();
    s.options.start_clock = 0xFFFFC9DAu;
    std::vector<TimelineEvent> early, rest;
    for (const TimelineEvent &e : s.events)
        (e.sample < 4096 ? early : rest).push_back(e);
    Setup late = s;
    late.events = rest;
    std::string error;
    std::unique_ptr<Stream> plain = b.Open(s, error);
    if (!plain)
        return b.Fail(error);
    std::unique_ptr<Stream> sent_early = b.Open(late, error, [&](HostedModule &instance) {
        for (const TimelineEvent &e : early) {
            SeHostEvent event = e.event;
            event.time_stamp = s.options.start_clock + static_cast<uint32_t>(e.sample);
            instance.SendEvent(event);
        }
    });
    if (!sent_early)
        return b.Fail(error);
    b.SameStreams(*plain, *sent_early,
                  {SetupName(s) + ", every event in the timeline",
                   SetupName(s) + ", the first 4096 samples' events sent before Open"});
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
