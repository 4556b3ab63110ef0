// Machine files: the schema of the description, checked as a whole (each
// field, the endpoints and devices together, the timeline played through)
// before anything is built.
#include "MachineFile.h"
#include "MachineFile_Json.h"
#include "Printable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <map>
#include <set>

namespace SonaraRec {

namespace {

using Json::At;
using Json::Choice;
using Json::Fail;
using Json::Object;

std::wstring Wide(const QString& text) { return text.toStdWString(); }

// Accepts the word "silence", or an object with a sine frequency and an optional peak level:
// {"sine": 440} becomes a 440 Hz tone at level 0.5. Endpoints, wave-in devices and mixer source
// lines share this form.
WinSim::Signal ParseSignal(const QJsonValue& value, const QString& where)
{
    if (value.isString()) {
        if (value.toString() == QLatin1String("silence")) {
            return WinSim::Signal::Silence();
        }
        Fail(where, QStringLiteral("expected \"silence\" or {\"sine\": HZ, \"level\": PEAK}"));
    }
    Object o(value, where);
    // The default of -1 lies outside the accepted 0 to 1e6, so a negative result means that the
    // key was left out.
    const double hz = o.Number(QStringLiteral("sine"), -1.0, 0.0, 1e6);
    if (hz < 0.0) {
        Fail(where, QStringLiteral("'sine' is missing"));
    }
    const double level = o.Number(QStringLiteral("level"), 0.5, 0.0, 1.0);
    o.Done();
    return WinSim::Signal::Sine(hz, level);
}

// Reads one sample format, for an endpoint's "format" as well as for the entries of "accepts". The
// type is settled first because the default width depends on it: an empty object gives 48000 Hz, 2
// channels and 32-bit float, while {"type": "pcm"} alone gives 16 bits.
WinSim::AudioFormat ParseFormat(const QJsonValue& value, const QString& where)
{
    Object o(value, where);
    const QString type = o.Text(QStringLiteral("type"), QStringLiteral("float"));
    const bool isFloat = Choice<bool>(o.Path(QStringLiteral("type")), type, {{"float", true}, {"pcm", false}});
    const unsigned rate = o.Whole(QStringLiteral("rate"), 48000, 1000, 384000);
    const unsigned channels = o.Whole(QStringLiteral("channels"), 2, 1, 8);
    const unsigned bits = o.Whole(QStringLiteral("bits"), isFloat ? 32 : 16, 8, 32);
    if (isFloat && bits != 32) {
        Fail(o.Path(QStringLiteral("bits")), QStringLiteral("float samples have 32 bits"));
    }
    // The range above lets widths such as 12 or 20 through; this test leaves whole bytes.
    if (bits % 8 != 0) {
        Fail(o.Path(QStringLiteral("bits")), QStringLiteral("expected 8, 16, 24 or 32"));
    }
    WinSim::AudioFormat f =
        isFloat ? WinSim::AudioFormat::Float(rate, channels) : WinSim::AudioFormat::Pcm(rate, channels, bits);
    // The upper bound is the width just read, so 24 valid bits fit a 32-bit sample, but 32 valid
    // bits in a 24-bit sample are refused. Left out, the field is 0.
    f.validBits = o.Whole(QStringLiteral("validBits"), 0, 0, bits);
    f.extensible = o.Bool(QStringLiteral("extensible"), true);
    o.Done();
    return f;
}

// Turns the forms a role may take into one list: true and "all" give the three roles, a single
// name gives that role, an array joins its entries, and false gives an empty list. The caller
// decides what an empty list means: ParseEndpoint takes it as no default, ParseEvent refuses it.
std::vector<ERole> ParseRoles(const QJsonValue& value, const QString& where)
{
    const std::vector<std::pair<const char*, std::vector<ERole>>> names = {
        {"console", {eConsole}},
        {"multimedia", {eMultimedia}},
        {"communications", {eCommunications}},
        {"all", {eConsole, eMultimedia, eCommunications}},
    };
    std::vector<ERole> roles;
    auto add = [&](const QString& text, const QString& at) {
        for (ERole r : Choice(at, text, names)) {
            // ["all", "console"] must yield three roles, not four. CheckMachine reports a role
            // claimed twice for the same flow, so a repeat kept here would make an endpoint clash
            // with itself.
            if (std::find(roles.begin(), roles.end(), r) == roles.end()) {
                roles.push_back(r);
            }
        }
    };
    if (value.isBool()) {
        if (value.toBool()) {
            add(QStringLiteral("all"), where);
        }
    } else if (value.isString()) {
        add(value.toString(), where);
    } else if (value.isArray()) {
        const QJsonArray list = value.toArray();
        for (int i = 0; i < list.size(); ++i) {
            if (!list[i].isString()) {
                Fail(At(where, i), QStringLiteral("expected a role name"));
            }
            add(list[i].toString(), At(where, i));
        }
    } else {
        Fail(where, QStringLiteral("expected true, a role name or a list of role names"));
    }
    return roles;
}

// Reads one audio session of an endpoint. An empty object is enough: it stands for an active
// session with pid 0, full volume and a peak of 0.
WinSim::SessionConfig ParseSession(const QJsonValue& value, const QString& where)
{
    Object o(value, where);
    WinSim::SessionConfig s;
    s.pid = o.Whole(QStringLiteral("pid"), 0, 0, 0xFFFFFFFFu);
    s.state = Choice<AudioSessionState>(o.Path(QStringLiteral("state")),
                                        o.Text(QStringLiteral("state"), QStringLiteral("active")),
                                        {{"active", AudioSessionStateActive},
                                         {"inactive", AudioSessionStateInactive},
                                         {"expired", AudioSessionStateExpired}});
    s.instanceId = Wide(o.Text(QStringLiteral("instance")));
    s.systemSounds = o.Bool(QStringLiteral("systemSounds"), false);
    s.volume = static_cast<float>(o.Number(QStringLiteral("volume"), 1.0, 0.0, 1.0));
    s.peak = static_cast<float>(o.Number(QStringLiteral("peak"), 0.0, 0.0, 1.0));
    o.Done();
    return s;
}

// Requires "id" and "flow". Keys guarded by Has() are written only when present, so that otherwise
// the defaults of EndpointDescription stand; the others get their default here. Rules between
// fields wait until the whole object is read, and rules between endpoints are left to
// CheckMachine.
EndpointDescription ParseEndpoint(const QJsonValue& value, const QString& where)
{
    Object o(value, where);
    EndpointDescription e;
    e.id = o.Text(QStringLiteral("id"), {}, true).toStdString();
    // An id of "" has to be refused as well: timeline events name endpoints by id, and there an
    // empty id means that no endpoint was given.
    if (e.id.empty()) {
        Fail(o.Path(QStringLiteral("id")), QStringLiteral("an endpoint needs an id"));
    }
    e.flow = Choice<EDataFlow>(o.Path(QStringLiteral("flow")), o.Text(QStringLiteral("flow"), {}, true),
                               {{"render", eRender}, {"capture", eCapture}});
    e.name = Wide(o.Text(QStringLiteral("name")));
    if (o.Has(QStringLiteral("format"))) {
        e.format = ParseFormat(o.Get(QStringLiteral("format")), o.Path(QStringLiteral("format")));
    }
    const QJsonArray accepts = o.Array(QStringLiteral("accepts"));
    for (int i = 0; i < accepts.size(); ++i) {
        e.accepts.push_back(ParseFormat(accepts[i], At(o.Path(QStringLiteral("accepts")), i)));
    }
    if (o.Has(QStringLiteral("loopback"))) {
        e.loopback = o.Bool(QStringLiteral("loopback"), true);
    }
    if (o.Has(QStringLiteral("signal"))) {
        e.signal = ParseSignal(o.Get(QStringLiteral("signal")), o.Path(QStringLiteral("signal")));
    }
    e.silentEvery = o.Whole(QStringLiteral("silentPackets"), 0, 0, 1000000);
    e.clockSkewPpm = o.Number(QStringLiteral("clockSkewPpm"), 0.0, -100000.0, 100000.0);
    if (o.Has(QStringLiteral("volume"))) {
        e.volume = static_cast<float>(o.Number(QStringLiteral("volume"), 1.0, 0.0, 1.0));
    }
    if (o.Has(QStringLiteral("volumeAfterInitialize"))) {
        e.volumeAfterInitialize = static_cast<float>(o.Number(QStringLiteral("volumeAfterInitialize"), 1.0, 0.0, 1.0));
    }
    e.playing = o.Bool(QStringLiteral("playing"), false);
    e.state = Choice<EndpointState>(o.Path(QStringLiteral("state")),
                                    o.Text(QStringLiteral("state"), QStringLiteral("active")),
                                    {{"active", EndpointState::Active},
                                     {"unplugged", EndpointState::Unplugged},
                                     {"disabled", EndpointState::Disabled}});
    if (o.Has(QStringLiteral("default"))) {
        e.defaultRoles = ParseRoles(o.Get(QStringLiteral("default")), o.Path(QStringLiteral("default")));
    }
    const QJsonArray sessions = o.Array(QStringLiteral("sessions"));
    for (int i = 0; i < sessions.size(); ++i) {
        e.sessions.push_back(ParseSession(sessions[i], At(o.Path(QStringLiteral("sessions")), i)));
    }
    o.Done();

    // The rules from here on compare two fields with each other, so their messages name the
    // endpoint as a whole and not one key.
    if (e.flow == eCapture && e.playing) {
        Fail(where, QStringLiteral("a capture endpoint cannot be playing"));
    }
    if (e.flow == eCapture && e.loopback) {
        Fail(where, QStringLiteral("loopback belongs to render endpoints"));
    }
    // CheckTimeline holds a later "default" event to the same rule.
    if (!e.defaultRoles.empty() && e.state != EndpointState::Active) {
        Fail(where, QStringLiteral("an endpoint that is not active cannot be a default"));
    }
    return e;
}

// Names for mixer source lines, paired with the component types of the Windows mixer API. The
// table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::pair<const char*, std::uint32_t>>& LineTypes()
{
    static const std::vector<std::pair<const char*, std::uint32_t>> types = {
        {"microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {"line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        {"waveout", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
        {"cd", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
        {"analog", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
        {"auxiliary", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
        {"digital", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        {"synthesizer", MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
        {"telephone", MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE},
        {"pcspeaker", MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
        {"undefined", MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED},
    };
    return types;
}

// "RATE/CHANNELS/BITS", e.g. "44100/2/16".
WinSim::PcmFormat ParsePcmFormat(const QJsonValue& value, const QString& where)
{
    // toString() gives an empty string for a value that is not a string, so the split may come
    // before the type check.
    const QStringList parts = value.toString().split(QLatin1Char('/'));
    bool ok[3] = {false, false, false};
    if (!value.isString() || parts.size() != 3) {
        Fail(where, QStringLiteral("expected \"RATE/CHANNELS/BITS\", e.g. \"44100/2/16\""));
    }
    WinSim::PcmFormat f;
    // A part that is empty, negative or not a number clears its flag: "44100//16" fails at the
    // channels. Rate and channels have the same limits as in ParseFormat, but the width is held to
    // 8 or 16 bits, so "48000/2/24" is refused.
    f.rate = parts[0].toUInt(&ok[0]);
    f.channels = parts[1].toUInt(&ok[1]);
    f.bits = parts[2].toUInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2] || f.rate < 1000 || f.rate > 384000 || f.channels < 1 || f.channels > 8 ||
        (f.bits != 8 && f.bits != 16)) {
        Fail(where, QStringLiteral("'%1' is not a rate, 1 to 8 channels and 8 or 16 bits").arg(value.toString()));
    }
    return f;
}

// Feeds the file's settings to a builder and takes the finished config from it near the end;
// presence and interface path are added outside the builder. The name is mandatory because
// timeline events find the device by it, which is also why CheckMachine wants the names distinct.
WaveInDescription ParseWaveIn(const QJsonValue& value, const QString& where)
{
    Object o(value, where);
    const QString name = o.Text(QStringLiteral("name"), {}, true);
    if (name.isEmpty()) {
        Fail(o.Path(QStringLiteral("name")), QStringLiteral("a wave-in device needs a name"));
    }
    WinSim::WaveInBuilder builder(Wide(name));
    const unsigned channels = o.Whole(QStringLiteral("channels"), 2, 1, 8);
    builder.Channels(channels);
    // Without "formats" the builder's own set stands. With it, Formats(0) goes first so that the
    // file's list replaces that set instead of adding to it. An empty list then leaves no format
    // and is refused once the config is built.
    if (o.Has(QStringLiteral("formats"))) {
        builder.Formats(0);
        const QJsonArray formats = o.Array(QStringLiteral("formats"));
        for (int i = 0; i < formats.size(); ++i) {
            const WinSim::PcmFormat f = ParsePcmFormat(formats[i], At(o.Path(QStringLiteral("formats")), i));
            builder.Format(f.rate, f.channels, f.bits);
        }
    }
    if (o.Has(QStringLiteral("signal"))) {
        builder.Sound(ParseSignal(o.Get(QStringLiteral("signal")), o.Path(QStringLiteral("signal"))));
    }
    builder.SingleOpen(o.Bool(QStringLiteral("singleOpen"), false));
    builder.ClockSkew(o.Number(QStringLiteral("clockSkewPpm"), 0.0, -100000.0, 100000.0));
    const bool mixer = o.Bool(QStringLiteral("mixer"), true);
    const bool mux = o.Bool(QStringLiteral("mux"), true);
    const QJsonArray sources = o.Array(QStringLiteral("sources"));
    // Source lines belong to the mixer, so giving both is reported as a contradiction instead of
    // silently dropping the lines.
    if (!mixer && !sources.isEmpty()) {
        Fail(where, QStringLiteral("mixer source lines are given but 'mixer' is false"));
    }
    std::set<QString> lineNames;
    for (int i = 0; i < sources.size(); ++i) {
        Object line(sources[i], At(o.Path(QStringLiteral("sources")), i));
        const QString lineName = line.Text(QStringLiteral("name"), {}, true);
        // insert() returns false in its second member when the name is already there, so a second
        // line called "Mic" fails. The set belongs to one device; another device may have a "Mic"
        // of its own.
        if (lineName.isEmpty() || !lineNames.insert(lineName).second) {
            Fail(line.Path(QStringLiteral("name")), QStringLiteral("line names must be present and distinct"));
        }
        const std::uint32_t type = Choice(line.Path(QStringLiteral("type")),
                                          line.Text(QStringLiteral("type"), QStringLiteral("microphone")), LineTypes());
        // Stays empty when the file gives this line no signal of its own, and is passed on to
        // Source() that way.
        std::optional<WinSim::Signal> signal;
        if (line.Has(QStringLiteral("signal"))) {
            signal = ParseSignal(line.Get(QStringLiteral("signal")), line.Path(QStringLiteral("signal")));
        }
        line.Done();
        builder.Source(Wide(lineName), type, signal);
    }
    // A missing mixer takes precedence: with "mixer" false, the value of "mux" has no effect.
    if (!mixer) {
        builder.NoMixer();
    } else if (!mux) {
        builder.NoMux();
    }
    WaveInDescription d;
    d.present = o.Bool(QStringLiteral("present"), true);
    o.Done();
    d.config = builder.Build();
    // One interface path per device of the file (their names are distinct),
    // kept when the timeline plugs it back: the same device comes back, as a
    // device replugged into its port does.
    d.config.interfacePath = L"\\\\?\\WINSIM#WAVEIN#" + d.config.productName;
    // Tests the built config and not the file's list, so it holds whichever way the formats came
    // about.
    if (d.config.nativeFormats.empty()) {
        Fail(o.Path(QStringLiteral("formats")), QStringLiteral("a wave-in device opens at least one format"));
    }
    return d;
}

// Reads a playback device: a mandatory name and a channel count, 2 unless given. Timeline events
// cannot refer to these devices, and CheckMachine does not compare their names.
WinSim::WaveOutDeviceConfig ParseWaveOut(const QJsonValue& value, const QString& where)
{
    Object o(value, where);
    WinSim::WaveOutDeviceConfig d;
    d.productName = Wide(o.Text(QStringLiteral("name"), {}, true));
    if (d.productName.empty()) {
        Fail(o.Path(QStringLiteral("name")), QStringLiteral("a wave-out device needs a name"));
    }
    d.channels = o.Whole(QStringLiteral("channels"), 2, 1, 8);
    o.Done();
    return d;
}

// Checks an event on its own terms. Whether the device exists and can do this at that moment is
// left to CheckTimeline, which knows all devices. Times run from 0 to 86400 seconds, one day.
TimelineEvent ParseEvent(const QJsonValue& value, const QString& where)
{
    Object o(value, where);
    TimelineEvent ev;
    // Number() below has a default of 0, which would place an event without a time at the very
    // start, hence the separate test.
    if (!o.Has(QStringLiteral("at"))) {
        Fail(where, QStringLiteral("'at' is missing"));
    }
    ev.at = o.Number(QStringLiteral("at"), 0.0, 0.0, 86400.0);
    ev.action = Choice<EventAction>(o.Path(QStringLiteral("action")), o.Text(QStringLiteral("action"), {}, true),
                                    {{"plug", EventAction::Plug},
                                     {"unplug", EventAction::Unplug},
                                     {"remove", EventAction::Remove},
                                     {"enable", EventAction::Enable},
                                     {"disable", EventAction::Disable},
                                     {"default", EventAction::Default},
                                     {"play", EventAction::Play},
                                     {"stop", EventAction::Stop}});
    ev.endpoint = o.Text(QStringLiteral("endpoint")).toStdString();
    ev.waveIn = Wide(o.Text(QStringLiteral("waveIn")));
    // Equal emptiness catches both mistakes at once: neither name given (true == true) and both
    // given (false == false).
    if (ev.endpoint.empty() == ev.waveIn.empty()) {
        Fail(where, QStringLiteral("an event names either an 'endpoint' or a 'waveIn' device"));
    }
    if (!ev.waveIn.empty() && ev.action != EventAction::Plug && ev.action != EventAction::Unplug) {
        Fail(where, QStringLiteral("a wave-in device can only be plugged or unplugged"));
    }
    // Without "role" the event covers all three roles, by way of the same parser. An explicit
    // false or [] names no role and is refused, since such an event would change nothing.
    if (ev.action == EventAction::Default) {
        ev.roles = o.Has(QStringLiteral("role"))
                       ? ParseRoles(o.Get(QStringLiteral("role")), o.Path(QStringLiteral("role")))
                       : ParseRoles(QJsonValue(QStringLiteral("all")), where);
        if (ev.roles.empty()) {
            Fail(o.Path(QStringLiteral("role")), QStringLiteral("no role named"));
        }
    }
    o.Done();
    return ev;
}

// Plays the timeline through on paper, so that an event that could not
// happen (unplugging what is already gone, a default that is not active)
// is found before the run rather than during it.
void CheckTimeline(const MachineDescription& m, const std::vector<int>& order)
{
    // Maps an id to the state, which moves as events are played, and the flow, which stays fixed.
    // CheckMachine has already refused repeated ids and wave-in names, so no entry overwrites
    // another.
    std::map<std::string, std::pair<EndpointState, EDataFlow>> endpoints;
    std::set<std::string> removed;
    for (const auto& e : m.endpoints) {
        endpoints[e.id] = {e.state, e.flow};
    }
    std::map<std::wstring, bool> waveIns;
    for (const auto& w : m.waveIns) {
        waveIns[w.config.productName] = w.present;
    }
    // The indices come sorted by time but point into the timeline as the file has it, so a message
    // names the event by its place in the file; timeline[0] may well be played last.
    for (int index : order) {
        const TimelineEvent& ev = m.timeline[static_cast<std::size_t>(index)];
        const QString where =
            QStringLiteral("timeline[%1] (%2 at %3 s)").arg(index).arg(EventActionName(ev.action)).arg(ev.at);
        if (!ev.waveIn.empty()) {
            auto it = waveIns.find(ev.waveIn);
            if (it == waveIns.end()) {
                Fail(where, QStringLiteral("no wave-in device named '%1'").arg(QString::fromStdWString(ev.waveIn)));
            }
            const bool plug = ev.action == EventAction::Plug;
            // The stored flag says whether the device is present, and an event that asks for what
            // is already so is an error: plugging (true) a present device (true), or unplugging
            // (false) an absent one (false).
            if (it->second == plug) {
                Fail(where, plug ? QStringLiteral("the device is already plugged in")
                                 : QStringLiteral("the device is not plugged in"));
            }
            it->second = plug;
            continue;
        }
        auto it = endpoints.find(ev.endpoint);
        if (it == endpoints.end()) {
            // Both cases fail; the set of removed ids only lets the message tell an unknown id
            // from an endpoint taken away earlier. The code below uses the iterator and so relies
            // on Fail not returning.
            Fail(where,
                 removed.count(ev.endpoint) != 0
                     ? QStringLiteral("endpoint '%1' was removed before").arg(QString::fromStdString(ev.endpoint))
                     : QStringLiteral("no endpoint '%1'").arg(QString::fromStdString(ev.endpoint)));
        }
        // A reference into the map, so that the next event for this endpoint sees the change. It
        // must not be used after the entry is erased.
        EndpointState& state = it->second.first;
        switch (ev.action) {
        // Either event brings back an endpoint from any inactive state: an unplugged one may be
        // enabled, and a disabled one plugged.
        case EventAction::Plug:
        case EventAction::Enable:
            if (state == EndpointState::Active) {
                Fail(where, QStringLiteral("the endpoint is already active"));
            }
            state = EndpointState::Active;
            break;
        case EventAction::Unplug:
        case EventAction::Disable:
            if (state != EndpointState::Active) {
                Fail(where, QStringLiteral("the endpoint is not active"));
            }
            state = ev.action == EventAction::Unplug ? EndpointState::Unplugged : EndpointState::Disabled;
            break;
        // Removal is accepted in any state and is final: with the entry gone, a later event for
        // this id, even a "plug", fails at the lookup.
        case EventAction::Remove:
            removed.insert(ev.endpoint);
            endpoints.erase(it);
            break;
        // Roles are not tracked here, so making the same endpoint the default twice passes.
        case EventAction::Default:
            if (state != EndpointState::Active) {
                Fail(where, QStringLiteral("only an active endpoint can be a default"));
            }
            break;
        // The flow alone decides, so a second "play" in a row passes where a second "plug" would
        // not.
        case EventAction::Play:
        case EventAction::Stop:
            if (it->second.second != eRender) {
                Fail(where, QStringLiteral("only a render endpoint plays"));
            }
            break;
        }
    }
}

// Checks what no single object can show: the endpoints against the system, ids, defaults and names
// against each other, and the timeline against the devices. The repeats must be ruled out before
// CheckTimeline, whose maps are keyed by those names. Finally it puts the timeline in time order,
// which is why the description is not const.
void CheckMachine(MachineDescription& m)
{
    // Version 6.0 on platform 2 passes; 5.1 on platform 2, or 6.0 on platform 1, fails as soon as
    // one endpoint is listed. Without endpoints any system is accepted.
    const bool coreAudio = m.os.platformId == 2 && m.os.major >= 6;
    if (!m.endpoints.empty() && !coreAudio) {
        Fail(QStringLiteral("endpoints"),
             QStringLiteral("Core Audio endpoints need an NT system of version 6 or later, but 'os' gives %1.%2")
                 .arg(m.os.major)
                 .arg(m.os.minor));
    }
    std::set<std::string> ids;
    std::map<std::pair<int, int>, std::string> defaults;
    for (std::size_t i = 0; i < m.endpoints.size(); ++i) {
        const auto& e = m.endpoints[i];
        const QString where = At(QStringLiteral("endpoints"), static_cast<int>(i));
        if (!ids.insert(e.id).second) {
            Fail(where, QStringLiteral("endpoint id '%1' is given twice").arg(QString::fromStdString(e.id)));
        }
        for (ERole r : e.defaultRoles) {
            // One default for each pair of flow and role: a render and a capture endpoint may both
            // be the console default, two render endpoints may not.
            auto key = std::make_pair(static_cast<int>(e.flow), static_cast<int>(r));
            // emplace() leaves an existing entry alone, so on a clash the iterator points to the
            // earlier holder and the message can name both.
            auto [it, fresh] = defaults.emplace(key, e.id);
            if (!fresh) {
                // The three texts go in through a single arg() call; with chained calls, a "%3"
                // inside an id would be taken for the next marker.
                Fail(where, QStringLiteral("'%1' and '%2' are both the %3 default")
                                .arg(QString::fromStdString(it->second), QString::fromStdString(e.id), RoleName(r)));
            }
        }
    }
    std::set<std::wstring> waveNames;
    for (std::size_t i = 0; i < m.waveIns.size(); ++i) {
        if (!waveNames.insert(m.waveIns[i].config.productName).second) {
            Fail(At(QStringLiteral("waveIn"), static_cast<int>(i)),
                 QStringLiteral("two wave-in devices are named '%1'")
                     .arg(QString::fromStdWString(m.waveIns[i].config.productName)));
        }
    }
    // Positions are sorted instead of the events themselves, which keeps each event's index in the
    // file for the messages.
    std::vector<int> order(m.timeline.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    // Stable, so that events at the same time happen in the order they are written: the times 2,
    // 1, 1 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return m.timeline[static_cast<std::size_t>(a)].at < m.timeline[static_cast<std::size_t>(b)].at;
    });
    // Must run while the timeline is still in file order, because the indices refer to that; after
    // the replacement below they would point to other events.
    CheckTimeline(m, order);
    std::vector<TimelineEvent> sorted;
    for (int i : order) {
        sorted.push_back(m.timeline[static_cast<std::size_t>(i)]);
    }
    m.timeline = std::move(sorted);
}

// Builds the whole description from the top-level value. Without "os" or "process" the defaults of
// MachineDescription stand. The checks across sections come last, as they need all of them read.
MachineDescription ParseRoot(const QJsonValue& root)
{
    Object o(root, QString());
    MachineDescription m;
    if (o.Has(QStringLiteral("os"))) {
        Object os(o.Get(QStringLiteral("os")), QStringLiteral("os"));
        m.os.major = os.Whole(QStringLiteral("major"), m.os.major, 1, 100);
        m.os.minor = os.Whole(QStringLiteral("minor"), 0, 0, 100);
        // A build number goes with its version: when the file gives "major" but no "build", the
        // default system's build no longer fits and 0 takes its place. Without "major", that
        // default build stays.
        m.os.build = os.Whole(QStringLiteral("build"), os.Has(QStringLiteral("major")) ? 0 : m.os.build, 0, 1000000);
        m.os.platformId = os.Whole(QStringLiteral("platform"), 2, 0, 3);
        m.os.servicePack = os.Whole(QStringLiteral("servicePack"), 0, 0, 10);
        os.Done();
    }
    // The name has a default here, while the entries of "processes" below must bring their own. In
    // both places the pid starts at 1, although a session may carry pid 0.
    if (o.Has(QStringLiteral("process"))) {
        Object p(o.Get(QStringLiteral("process")), QStringLiteral("process"));
        if (!p.Has(QStringLiteral("pid"))) {
            Fail(p.Where(), QStringLiteral("'pid' is missing"));
        }
        ProcessDescription d;
        d.pid = p.Whole(QStringLiteral("pid"), 0, 1, 0xFFFFFFFFu);
        d.name = Wide(p.Text(QStringLiteral("name"), QStringLiteral("sonara-host.exe")));
        p.Done();
        m.process = d;
    }
    const QJsonArray processes = o.Array(QStringLiteral("processes"));
    for (int i = 0; i < processes.size(); ++i) {
        Object p(processes[i], At(QStringLiteral("processes"), i));
        if (!p.Has(QStringLiteral("pid"))) {
            Fail(p.Where(), QStringLiteral("'pid' is missing"));
        }
        ProcessDescription d;
        d.pid = p.Whole(QStringLiteral("pid"), 0, 1, 0xFFFFFFFFu);
        d.name = Wide(p.Text(QStringLiteral("name"), {}, true));
        p.Done();
        m.processes.push_back(d);
    }
    const QJsonArray endpoints = o.Array(QStringLiteral("endpoints"));
    for (int i = 0; i < endpoints.size(); ++i) {
        m.endpoints.push_back(ParseEndpoint(endpoints[i], At(QStringLiteral("endpoints"), i)));
    }
    const QJsonArray waveIns = o.Array(QStringLiteral("waveIn"));
    for (int i = 0; i < waveIns.size(); ++i) {
        m.waveIns.push_back(ParseWaveIn(waveIns[i], At(QStringLiteral("waveIn"), i)));
    }
    const QJsonArray waveOuts = o.Array(QStringLiteral("waveOut"));
    for (int i = 0; i < waveOuts.size(); ++i) {
        m.waveOuts.push_back(ParseWaveOut(waveOuts[i], At(QStringLiteral("waveOut"), i)));
    }
    const QJsonArray timeline = o.Array(QStringLiteral("timeline"));
    for (int i = 0; i < timeline.size(); ++i) {
        m.timeline.push_back(ParseEvent(timeline[i], At(QStringLiteral("timeline"), i)));
    }
    o.Done();
    CheckMachine(m);
    return m;
}

} // namespace

// Gives the words that ParseEvent accepts, so that a message names an action as the file does; a
// new action needs an entry in both. The switch has no default label, so a compiler that warns
// about unhandled enumerators can point here, and the last return serves values outside the enum.
QString EventActionName(EventAction action)
{
    switch (action) {
    case EventAction::Plug:
        return QStringLiteral("plug");
    case EventAction::Unplug:
        return QStringLiteral("unplug");
    case EventAction::Remove:
        return QStringLiteral("remove");
    case EventAction::Enable:
        return QStringLiteral("enable");
    case EventAction::Disable:
        return QStringLiteral("disable");
    case EventAction::Default:
        return QStringLiteral("default");
    case EventAction::Play:
        return QStringLiteral("play");
    case EventAction::Stop:
        return QStringLiteral("stop");
    }
    return QStringLiteral("?");
}

// Matches the single role names of ParseRoles, for the message about two defaults; any other value
// gives "?".
QString RoleName(ERole role)
{
    switch (role) {
    case eConsole:
        return QStringLiteral("console");
    case eMultimedia:
        return QStringLiteral("multimedia");
    case eCommunications:
        return QStringLiteral("communications");
    default:
        return QStringLiteral("?");
    }
}

// Works in three stages, stopping at the first problem: repeated keys in the raw text, JSON
// syntax, then the schema. On failure the error text is set and the machine is left as it was,
// because it is assigned only after ParseRoot has returned. Exceptions other than Json::FileError
// pass through to the caller.
bool ParseMachine(const QByteArray& json, MachineDescription* machine, QString* error)
{
    // A parsed QJsonObject holds one value per key, so a key given twice could no longer be
    // noticed afterwards; the raw bytes have to be looked at first.
    try {
        Json::CheckDuplicateKeys(json);
    } catch (const Json::FileError& e) {
        *error = Printable(QString::fromStdString(e.what()));
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull()) {
        // Qt gives a character offset; a line number is what an editor shows.
        const int line = json.left(parseError.offset).count('\n') + 1;
        *error = QStringLiteral("not valid JSON at line %1: %2").arg(line).arg(parseError.errorString());
        return false;
    }
    try {
        *machine = ParseRoot(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    } catch (const Json::FileError& e) {
        // Keys and names are quoted from the file as they are: escaped, so
        // that the message stays one line.
        *error = Printable(QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

// Reads the file whole and hands it to ParseMachine. Both kinds of failure, unreadable and wrong
// content, come back in the same form with the path in front; on success the error text is not
// touched.
bool LoadMachineFile(const QString& path, MachineDescription* machine, QString* error)
{
    QFile file(path);
    // Both texts go into one arg() call, so a "%2" in the path is not mistaken for the marker of
    // the second.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("machine file %1: %2").arg(path, file.errorString());
        return false;
    }
    QString problem;
    if (!ParseMachine(file.readAll(), machine, &problem)) {
        *error = QStringLiteral("machine file %1: %2").arg(path, problem);
        return false;
    }
    return true;
}

} // namespace SonaraRec
