/*
 * Reads a folder of iCalendar files into collections and lists the occurrences of their events in
 * a time window. read() parses the files with libical and keeps the component trees in Data.
 * occurrences() groups the VEVENTs of a collection by UID and gives each group a Clock, which
 * turns time values into moments, and an Expansion, which applies rules, extra dates and
 * exceptions and appends to one shared result. The component pointers handed around are borrowed
 * from the trees and last only as long as these do.
 */
#include "platform/ical_collections.h"

#include <libical/ical.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "absl/time/civil_time.h"
#include "core/time_zone.h"

namespace orvanta::platform {
namespace {

// Sub-daily rules walk at most this many steps of their frequency: a rule
// whose BY parts never match would otherwise step through every second or
// minute up to the end of the window.
constexpr std::int64_t kMaxSubDailySteps = 50'000;

struct FreeComponent {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, FreeComponent>;

struct FreeIterator {
  void operator()(icalrecur_iterator* i) const { icalrecur_iterator_free(i); }
};

// The setting holds for the whole process and is made once. With fatal errors on, libical would
// abort the program on an error that a malformed file can cause.
void quietErrors() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

bool isIcsFile(const QFileInfo& info) {
  return info.isFile() &&
         info.fileName().endsWith(QLatin1String(".ics"), Qt::CaseInsensitive);
}

QFileInfoList icsFiles(const QString& folder) {
  QFileInfoList out;
  for (const QFileInfo& info :
       QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
    if (isIcsFile(info)) out << info;
  }
  return out;
}

// Each VCALENDAR of a parsed file (one, or several under an XROOT).
template <typename Fn>
void forEachCalendar(icalcomponent* root, Fn fn) {
  if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) {
    fn(root);
    return;
  }
  // libical keeps the position of this walk in `root` itself, so `fn` must not start another
  // component walk on `root`.
  for (icalcomponent* c =
           icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
       c != nullptr;
       c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
    fn(c);
  }
}

std::optional<std::string> xProperty(icalcomponent* c, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY)) {
    const char* x = icalproperty_get_x_name(p);
    const char* value = icalproperty_get_x(p);
    if (x != nullptr && value != nullptr && qstricmp(x, name) == 0) {
      return std::string(value);
    }
  }
  return std::nullopt;
}

// The COLOR property goes before the X- one. The text is passed on as written, without a check
// that it is a colour.
std::optional<std::string> colorOf(icalcomponent* c) {
  if (icalproperty* p =
          icalcomponent_get_first_property(c, ICAL_COLOR_PROPERTY)) {
    if (const char* value = icalproperty_get_color(p))
      return std::string(value);
  }
  return xProperty(c, "X-APPLE-CALENDAR-COLOR");
}

// Copies libical's string, so the result does not depend on the tree. An empty text stays a value
// and differs from none.
std::optional<std::string> text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Null when the file can't be opened, is over the size limit, holds a NUL byte, at which the
// parser's C string would end early, or yields no component.
Component parseFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) ||
      file.size() > static_cast<qint64>(ICalCollections::kMaxFileBytes)) {
    return nullptr;
  }
  // One byte more than allowed is asked for, so a file that grew after the size check is still
  // noticed.
  const QByteArray bytes = file.read(ICalCollections::kMaxFileBytes + 1);
  if (bytes.size() > static_cast<qsizetype>(ICalCollections::kMaxFileBytes) ||
      bytes.contains('\0')) {
    return nullptr;
  }
  return Component(icalparser_parse_string(bytes.constData()));
}

// Where a time value's civil fields are read.
struct Zone {
  // `database` counts only for kDatabase and `calendar` only for kCalendar. kFloating, the
  // default, also stands for a TZID that nothing resolves.
  enum Kind { kFloating, kUtc, kDatabase, kCalendar } kind = kFloating;
  absl::TimeZone database;
  icaltimezone* calendar = nullptr;
};

// A DATE becomes midnight of its day. CivilSecond normalises a day that does not exist: 31 April
// becomes 1 May.
absl::CivilSecond civilOf(const icaltimetype& t) {
  return absl::CivilSecond(t.year, t.month, t.day, t.is_date ? 0 : t.hour,
                           t.is_date ? 0 : t.minute, t.is_date ? 0 : t.second);
}

icaltimetype icalOf(absl::CivilSecond c, bool date) {
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(std::clamp<absl::civil_year_t>(c.year(), 1, 9999));
  t.month = c.month();
  t.day = c.day();
  if (date) {
    t.is_date = 1;
  } else {
    t.hour = c.hour();
    t.minute = c.minute();
    t.second = c.second();
  }
  return t;
}

// A VTIMEZONE whose rules are yearly, as every real one is; others could
// make libical expand changes second by second.
bool saneTimezone(icalcomponent* vtimezone) {
  for (icalcomponent* part =
           icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT);
       part != nullptr;
       part = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    // One rule that is not yearly turns the whole zone down; a part without a rule passes.
    for (icalproperty* p =
             icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY);
         p != nullptr;
         p = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
      if (icalproperty_get_rrule(p).freq != ICAL_YEARLY_RECURRENCE) {
        return false;
      }
    }
  }
  return true;
}

// Time values of one VCALENDAR as moments.
class Clock {
 public:
  Clock(icalcomponent* vcalendar, const absl::TimeZone& floating)
      : vcalendar_(vcalendar), floating_(floating) {}

  // Keeps the civil time beside its zone, since rules repeat in local time: a meeting at 09:00
  // stays at 09:00 across a clock change, while its moment shifts by an hour.
  struct Stamp {
    absl::CivilSecond civil;
    bool date = false;
    Zone zone;
  };

  // The DATE or DATE-TIME of `p` (the start of a PERIOD), none when it has
  // none.
  std::optional<Stamp> stamp(icalproperty* p) {
    if (p == nullptr) return std::nullopt;
    icalvalue* value = icalproperty_get_value(p);
    if (value == nullptr) return std::nullopt;
    icaltimetype t;
    switch (icalvalue_isa(value)) {
      case ICAL_DATE_VALUE:
        t = icalvalue_get_date(value);
        break;
      case ICAL_DATETIME_VALUE:
        t = icalvalue_get_datetime(value);
        break;
      case ICAL_DATETIMEPERIOD_VALUE: {
        const icaldatetimeperiodtype dp = icalvalue_get_datetimeperiod(value);
        // This value holds either a time or a period; a null time means the period is the one set.
        t = icaltime_is_null_time(dp.time) ? dp.period.start : dp.time;
        break;
      }
      case ICAL_PERIOD_VALUE:
        t = icalvalue_get_period(value).start;
        break;
      default:
        return std::nullopt;
    }
    return stampOf(t, p);
  }

  std::optional<Stamp> stampOf(const icaltimetype& t, icalproperty* p) {
    if (icaltime_is_null_time(t) || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > 31) {
      return std::nullopt;
    }
    Stamp s{.civil = civilOf(t), .date = t.is_date != 0, .zone = {}};
    // A DATE keeps the floating zone whatever its TZID says, so its day begins at midnight in the
    // zone passed to occurrences().
    if (s.date) return s;
    if (icaltime_is_utc(t)) {
      s.zone.kind = Zone::kUtc;
      return s;
    }
    icalparameter* tzid =
        icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    const char* name = tzid == nullptr ? nullptr : icalparameter_get_tzid(tzid);
    if (name != nullptr) s.zone = zoneNamed(name);
    return s;
  }

  // Where absl converts, a civil time that a clock change skips becomes the moment of the change,
  // and a repeated one its first pass. A calendar's own zone is converted by libical, in whole
  // seconds.
  absl::Time moment(absl::CivilSecond civil, const Zone& zone) const {
    switch (zone.kind) {
      case Zone::kUtc:
        return absl::FromCivil(civil, absl::UTCTimeZone());
      case Zone::kDatabase:
        return absl::FromCivil(civil, zone.database);
      case Zone::kCalendar: {
        icaltimetype t = icalOf(civil, false);
        return absl::FromTimeT(icaltime_as_timet_with_zone(t, zone.calendar));
      }
      case Zone::kFloating:
        break;
    }
    return absl::FromCivil(civil, floating_);
  }

  absl::Time moment(const Stamp& s) const { return moment(s.civil, s.zone); }

  absl::CivilSecond civil(absl::Time moment, const Zone& zone) const {
    switch (zone.kind) {
      case Zone::kUtc:
        return absl::ToCivilSecond(moment, absl::UTCTimeZone());
      case Zone::kDatabase:
        return absl::ToCivilSecond(moment, zone.database);
      case Zone::kCalendar: {
        const icaltimetype t = icaltime_from_timet_with_zone(
            absl::ToTimeT(moment), 0, zone.calendar);
        return civilOf(t);
      }
      case Zone::kFloating:
        break;
    }
    return absl::ToCivilSecond(moment, floating_);
  }

 private:
  // The file's own VTIMEZONE goes before the zone database, unless saneTimezone() turns it down. A
  // name found in neither is cached as floating, so each name is looked up once per clock.
  Zone zoneNamed(const std::string& name) {
    auto it = zones_.find(name);
    if (it != zones_.end()) return it->second;
    Zone zone;
    icaltimezone* own = icalcomponent_get_timezone(vcalendar_, name.c_str());
    if (own != nullptr && saneTimezone(icaltimezone_get_component(own))) {
      zone.kind = Zone::kCalendar;
      zone.calendar = own;
    } else if (std::optional<absl::TimeZone> known = core::loadTimeZone(name)) {
      zone.kind = Zone::kDatabase;
      zone.database = *known;
    }
    return zones_.emplace(name, zone).first->second;
  }

  icalcomponent* vcalendar_;
  absl::TimeZone floating_;
  std::map<std::string, Zone> zones_;
};

// The occurrences of one event (its main component and the components that
// move single occurrences) in one window.
class Expansion {
 public:
  // One object serves one event, since the sets below hold that event's exceptions and starts.
  // `out` is shared and only appended to.
  Expansion(Clock& clock, absl::Time start, absl::Time end,
            std::vector<ICalOccurrence>& out, const std::string& collection)
      : clock_(clock),
        start_(start),
        end_(end),
        out_(out),
        collection_(collection) {}

  // The RECURRENCE-IDs are collected before the expansion, which must leave those starts out.
  // Example: a weekly event at 09:00 has a component with RECURRENCE-ID 10 March 09:00 and DTSTART
  // 10 March 11:00; expand() drops the 09:00 start and single() records 11:00. Without a main
  // component only the moved ones are listed.
  void run(icalcomponent* master, const std::vector<icalcomponent*>& moved) {
    for (icalcomponent* m : moved) {
      if (auto id = clock_.stamp(icalcomponent_get_first_property(
              m, ICAL_RECURRENCEID_PROPERTY))) {
        skipped_.insert(clock_.moment(*id));
      }
    }
    if (master != nullptr) expand(master);
    for (icalcomponent* m : moved) single(m);
  }

 private:
  // Whole days are kept apart from seconds because a day with a clock change can last 23 or 25
  // hours.
  struct Length {
    bool days = false;       // whole days, counted on the calendar
    std::int64_t count = 0;  // days or seconds
  };

  // The event's length, from DTEND or DURATION; none means zero, or one day
  // for a DATE start.
  Length lengthOf(icalcomponent* c, const Clock::Stamp& start) {
    Length length{.days = start.date, .count = start.date ? 1 : 0};
    if (auto end = clock_.stamp(
            icalcomponent_get_first_property(c, ICAL_DTEND_PROPERTY))) {
      if (start.date) {
        // DTEND is exclusive: from 3 March to 5 March gives 2 days, the 3rd and the 4th.
        length.count = absl::CivilDay(end->civil) - absl::CivilDay(start.civil);
      } else {
        length.count =
            absl::ToInt64Seconds(clock_.moment(*end) - clock_.moment(start));
      }
    } else if (icalproperty* p = icalcomponent_get_first_property(
                   c, ICAL_DURATION_PROPERTY)) {
      const std::int64_t seconds =
          icaldurationtype_as_int(icalproperty_get_duration(p));
      // For a DATE start the part of a day is dropped: 36 hours are 129600 seconds and give 1 day.
      length.count = start.date ? seconds / 86400 : seconds;
    }
    length.count = std::max<std::int64_t>(length.count, 0);
    return length;
  }

  void add(icalcomponent* c, absl::CivilSecond civil, const Zone& zone,
           bool date, const Length& length) {
    const absl::Time start = clock_.moment(civil, zone);
    // The start moment identifies an occurrence. DTSTART is added by expand() and usually again by
    // the rule; the second one fails to enter seen_ and is dropped.
    if (skipped_.contains(start) || !seen_.insert(start).second) return;
    if (!excludedDays_.empty() &&
        excludedDays_.contains(absl::CivilDay(civil))) {
      return;
    }
    const absl::Time end =
        length.days
            ? clock_.moment(
                  absl::CivilSecond(absl::CivilDay(civil) + length.count), zone)
            : start + absl::Seconds(length.count);
    record(c, start, std::max(end, start), date);
  }

  void record(icalcomponent* c, absl::Time start, absl::Time end, bool date) {
    // The window is half-open, and an event without length counts at its start. For 10:00 to 11:00
    // an event from 09:00 to 10:00 is left out, one at 10:00 with no length is kept and one
    // starting at 11:00 is left out.
    if (start >= end_ || !(end > start_ || (end == start && start >= start_))) {
      return;
    }
    out_.push_back(ICalOccurrence{
        .collection = collection_,
        .uid = text(icalcomponent_get_uid(c)).value_or(""),
        .summary = text(icalcomponent_get_summary(c)),
        .location = text(icalcomponent_get_location(c)),
        .cancelled = icalcomponent_get_status(c) == ICAL_STATUS_CANCELLED,
        .allDay = date,
        .start = start,
        .end = end});
  }

  // Records directly and not through add(): a component that changes only the title has a DTSTART
  // equal to its RECURRENCE-ID, which is in skipped_, and add() would drop it.
  void single(icalcomponent* c) {
    const auto start = clock_.stamp(
        icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY));
    if (!start.has_value()) return;
    const Length length = lengthOf(c, *start);
    const absl::Time begin = clock_.moment(*start);
    const absl::Time end =
        length.days
            ? clock_.moment(absl::CivilSecond(absl::CivilDay(start->civil) +
                                              length.count),
                            start->zone)
            : begin + absl::Seconds(length.count);
    record(c, begin, std::max(end, begin), start->date);
  }

  void expand(icalcomponent* c) {
    const auto start = clock_.stamp(
        icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY));
    if (!start.has_value()) return;
    const Length length = lengthOf(c, *start);
    for (icalproperty* p =
             icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY);
         p != nullptr;
         p = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
      if (auto ex = clock_.stampOf(icalproperty_get_exdate(p), p)) {
        // An EXDATE given as a DATE for a timed event takes out the whole local day; otherwise it
        // takes out the one start at that moment.
        if (ex->date && !start->date) {
          excludedDays_.insert(absl::CivilDay(ex->civil));
        } else {
          skipped_.insert(clock_.moment(*ex));
        }
      }
    }
    // DTSTART is an occurrence even when the rule does not produce it. The exceptions above must
    // be in place by now, as add() checks them.
    add(c, start->civil, start->zone, start->date, length);
    int budget = ICalCollections::kMaxOccurrences;
    for (icalproperty* p =
             icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY);
         p != nullptr && budget > 0;
         p = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY),
                       --budget) {
      if (auto r = clock_.stamp(p)) {
        // The extra date is turned into the local time of DTSTART's zone and gets the event's own
        // length; the length of a PERIOD is not used.
        add(c, clock_.civil(clock_.moment(*r), start->zone), start->zone,
            start->date, length);
      }
    }
    for (icalproperty* p =
             icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY);
         p != nullptr;
         p = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
      walk(c, icalproperty_get_rrule(p), *start, length);
    }
  }

  // One rule's occurrences up to the window's end, at most kMaxOccurrences.
  void walk(icalcomponent* c, icalrecurrencetype rule,
            const Clock::Stamp& start, const Length& length) {
    if (rule.freq == ICAL_NO_RECURRENCE) return;
    rule.interval = std::max(rule.interval, short{1});
    const std::int64_t count = rule.count;
    // The walk ends a day past the window in the event's own time, or at
    // the rule's own end when that comes first.
    absl::CivilSecond until = clock_.civil(end_, start.zone) + 86400;
    if (!icaltime_is_null_time(rule.until)) {
      absl::CivilSecond own = civilOf(rule.until);
      // `until` and `from` are civil times in DTSTART's zone, so a UTC end is converted: 08:00 UTC
      // is 09:00 for a start in a zone one hour ahead.
      if (icaltime_is_utc(rule.until)) {
        own =
            clock_.civil(absl::FromCivil(own, absl::UTCTimeZone()), start.zone);
      }
      // A DATE as the end includes that day: 5 March becomes 5 March 23:59:59.
      if (rule.until.is_date) own += 86400 - 1;
      until = std::min(until, own);
    }
    // Without a COUNT the walk may start near the window, the event's length
    // before it.
    absl::CivilSecond from = start.civil;
    // With a COUNT the walk must begin at DTSTART, since the occurrences before the window use up
    // the count.
    if (count == 0) {
      // The extra day leaves room for clock changes: a 2-day event is walked from 72 hours before
      // the window.
      const absl::Duration before =
          length.days ? absl::Hours(24) * (length.count + 1)
                      : absl::Seconds(length.count) + absl::Hours(24);
      from = std::max(from, clock_.civil(start_ - before, start.zone));
    }
    std::int64_t step = 0;
    switch (rule.freq) {
      case ICAL_SECONDLY_RECURRENCE:
        step = 1;
        break;
      case ICAL_MINUTELY_RECURRENCE:
        step = 60;
        break;
      case ICAL_HOURLY_RECURRENCE:
        step = 3600;
        break;
      default:
        break;
    }
    if (step > 0) {
      // With step 1 and interval 1 this allows 50,000 seconds from `from`, which is 13 hours, 53
      // minutes and 20 seconds; what the rule would give later is left out. Daily and rarer rules
      // keep step 0 and skip this limit.
      until = std::min(until, from + step * rule.interval * kMaxSubDailySteps);
    }
    if (until < start.civil) return;
    // A COUNT is counted here, so that the rule can carry the walk's end.
    rule.count = 0;
    rule.until = icalOf(until, start.date);
    // Built on the true DTSTART, from which a rule takes what its BY parts leave open, such as the
    // time of day; only afterwards is the iterator moved forward to `from`.
    std::unique_ptr<icalrecur_iterator, FreeIterator> it(
        icalrecur_iterator_new(rule, icalOf(start.civil, start.date)));
    if (it == nullptr) return;
    if (count == 0 && from > start.civil) {
      icalrecur_iterator_set_start(it.get(), icalOf(from, start.date));
    }
    // n counts what the rule produces, including starts that add() drops. A daily rule from 1
    // March with COUNT=3 and an EXDATE on 2 March gives 1 and 3 March, and not 4 March.
    for (std::int64_t n = 1; n <= ICalCollections::kMaxOccurrences; ++n) {
      if (count != 0 && n > count) return;
      const icaltimetype t = icalrecur_iterator_next(it.get());
      if (icaltime_is_null_time(t)) return;
      const absl::CivilSecond civil = civilOf(t);
      if (clock_.moment(civil, start.zone) >= end_) return;
      add(c, civil, start.zone, start.date, length);
    }
  }

  Clock& clock_;
  absl::Time start_;
  absl::Time end_;
  std::vector<ICalOccurrence>& out_;
  const std::string& collection_;
  std::set<absl::Time> skipped_;  // EXDATEs and moved occurrences
  std::set<absl::CivilDay> excludedDays_;
  std::set<absl::Time> seen_;
};

}  // namespace

// `documents` is ordered by position, because read() appends it collection by collection;
// occurrences() relies on that to take each collection's files in one run.
struct ICalCollections::Data {
  ICalFolderState state = ICalFolderState::kMissing;
  std::vector<ICalCollection> collections;
  QStringList watch;
  // Parsed files, each under its collection's position.
  std::vector<std::pair<std::size_t, Component>> documents;
};

ICalCollections::ICalCollections(std::unique_ptr<Data> data)
    : data_(std::move(data)) {}
// Defaulted here, where Data is complete, because destroying it needs the full type. A moved-from
// object has no data, and its accessors must not be called.
ICalCollections::ICalCollections(ICalCollections&&) noexcept = default;
ICalCollections& ICalCollections::operator=(ICalCollections&&) noexcept =
    default;
ICalCollections::~ICalCollections() = default;

ICalFolderState ICalCollections::state() const { return data_->state; }

const std::vector<ICalCollection>& ICalCollections::collections() const {
  return data_->collections;
}

const QStringList& ICalCollections::watchPaths() const { return data_->watch; }

ICalFolderState ICalCollections::stateOf(const QString& folder) {
  const QFileInfo info(folder);
  // A dangling link does not exist for QFileInfo but is a link, so it comes out as kUnreadable and
  // not as kMissing.
  if (!info.exists() && !info.isSymLink()) return ICalFolderState::kMissing;
  if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
    return ICalFolderState::kUnreadable;
  }
  return ICalFolderState::kListed;
}

QStringList ICalCollections::watchPathsOf(const QString& folder) {
  QStringList out;
  QFileInfo info(folder);
  if (stateOf(folder) != ICalFolderState::kListed) {
    if (stateOf(folder) == ICalFolderState::kMissing) {
      // Climbs to the nearest folder that exists, where the missing one can be seen to appear: for
      // /a/b/c with only /a there, the result is /a.
      do {
        info = QFileInfo(info.absolutePath());
      } while (!info.exists() && !info.isRoot());
    }
    if (info.isDir()) out << info.absoluteFilePath();
    return out;
  }
  out << info.absoluteFilePath();
  for (const QFileInfo& entry : QDir(folder).entryInfoList(
           QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    // Subfolders are watched even without .ics files, since the first one may be added later.
    if (entry.isDir() || isIcsFile(entry)) out << entry.absoluteFilePath();
  }
  return out;
}

ICalCollections ICalCollections::read(
    const QString& folder, const std::optional<std::set<std::string>>& only) {
  quietErrors();
  auto data = std::make_unique<Data>();
  data->state = stateOf(folder);
  data->watch = watchPathsOf(folder);
  if (data->state != ICalFolderState::kListed) {
    return ICalCollections(std::move(data));
  }
  const QFileInfoList entries = QDir(folder).entryInfoList(
      QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    QFileInfoList files;
    ICalCollection collection;
    collection.id = entry.fileName().toStdString();
    if (entry.isDir()) {
      files = icsFiles(entry.absoluteFilePath());
      if (files.isEmpty()) continue;
      collection.title = collection.id;
    } else if (isIcsFile(entry)) {
      files << entry;
      collection.title = entry.fileName().chopped(4).toStdString();
    } else {
      continue;
    }
    const std::size_t position = data->collections.size();
    // A collection outside `only` is still listed, with the title from its file name, but its
    // files are not parsed, so it has no colour and no events.
    if (!only.has_value() || only->contains(collection.id)) {
      bool named = false;
      for (const QFileInfo& file : files) {
        Component root = parseFile(file.absoluteFilePath());
        if (root == nullptr) continue;
        forEachCalendar(root.get(), [&](icalcomponent* vcalendar) {
          // The first non-empty name ends the search for this collection; a colour is looked for
          // up to and including that calendar.
          if (named) return;
          if (auto name = xProperty(vcalendar, "X-WR-CALNAME")) {
            if (!name->empty()) {
              collection.title = *name;
              named = true;
            }
          }
          if (!collection.color.has_value())
            collection.color = colorOf(vcalendar);
        });
        data->documents.emplace_back(position, std::move(root));
      }
    }
    data->collections.push_back(std::move(collection));
  }
  return ICalCollections(std::move(data));
}

std::vector<ICalOccurrence> ICalCollections::occurrences(
    absl::Time start, absl::Time end, const absl::TimeZone& floating) const {
  std::vector<ICalOccurrence> out;
  if (!(start < end)) return out;
  // Events of one collection that share a UID are one event: the component
  // without RECURRENCE-ID, and those that move single occurrences.
  std::size_t d = 0;
  while (d < data_->documents.size()) {
    const std::size_t position = data_->documents[d].first;
    const std::string& collection = data_->collections[position].id;
    struct Event {
      icalcomponent* master = nullptr;
      icalcomponent* vcalendar = nullptr;
      std::vector<icalcomponent*> moved;
    };
    std::vector<Event> events;
    // Made anew for each collection, so the same UID in two collections stays two events.
    std::map<std::string, std::size_t> byUid;
    for (; d < data_->documents.size() && data_->documents[d].first == position;
         ++d) {
      forEachCalendar(
          data_->documents[d].second.get(), [&](icalcomponent* vcal) {
            for (icalcomponent* e = icalcomponent_get_first_component(
                     vcal, ICAL_VEVENT_COMPONENT);
                 e != nullptr; e = icalcomponent_get_next_component(
                                   vcal, ICAL_VEVENT_COMPONENT)) {
              const char* uid = icalcomponent_get_uid(e);
              std::size_t index = events.size();
              // A known UID leads back to the earlier event, also across the files of a
              // collection; a VEVENT without a UID becomes an event of its own.
              if (uid != nullptr && *uid != '\0') {
                const auto [it, added] = byUid.try_emplace(uid, index);
                index = it->second;
                if (added)
                  events.push_back(
                      Event{.master = nullptr, .vcalendar = vcal, .moved = {}});
              } else {
                events.push_back(
                    Event{.master = nullptr, .vcalendar = vcal, .moved = {}});
              }
              Event& event = events[index];
              const bool moves = icalcomponent_get_first_property(
                                     e, ICAL_RECURRENCEID_PROPERTY) != nullptr;
              if (moves) {
                event.moved.push_back(e);
              } else if (event.master == nullptr) {
                // The first component without RECURRENCE-ID is the main one and later ones are
                // ignored. Its calendar supplies the VTIMEZONEs for the whole event, moved
                // components included.
                event.master = e;
                event.vcalendar = vcal;
              }
            }
          });
    }
    for (const Event& event : events) {
      Clock clock(event.vcalendar, floating);
      // Occurrences are appended event by event, so the result is not sorted by time.
      Expansion(clock, start, end, out, collection)
          .run(event.master, event.moved);
    }
  }
  return out;
}

void ICalCollections::forEachTodo(
    const std::function<void(std::size_t, icalcomponent*)>& visit) const {
  // Not a structured binding: Clang 14 lets no lambda capture one.
  for (const auto& document : data_->documents) {
    const std::size_t position = document.first;
    forEachCalendar(document.second.get(), [&](icalcomponent* vcalendar) {
      for (icalcomponent* todo = icalcomponent_get_first_component(
               vcalendar, ICAL_VTODO_COMPONENT);
           todo != nullptr; todo = icalcomponent_get_next_component(
                                vcalendar, ICAL_VTODO_COMPONENT)) {
        visit(position, todo);
      }
    });
  }
}

}  // namespace orvanta::platform
