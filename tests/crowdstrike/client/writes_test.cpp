// Bulk insert, update and delete: requests, status loops, row evaluation and counters.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_fixture.h"
#include "crowdstrike/json.h"

namespace zf::testing {
namespace {

using crowdstrike::ExceededTypes;
using crowdstrike::IocCreateRequest;
using ::testing::StartsWith;

// Insert, update and delete share this path. The scripted server keys its answers by method and
// path, so a script for POST never feeds a PATCH or DELETE.
constexpr const char* kEntities = "/iocs/entities/indicators/v1";
const std::vector<std::string> kAllTypes{"sha256", "md5", "domain", "ipv4", "ipv6"};

// Builds count indicators with predictable values and ids: Batch(2) holds d0.example with id-0 and
// d1.example with id-1. The scripted rows in the insert tests reuse these values, so a change to
// the format here means changing them too.
IocCreateRequest Batch(int count) {
  IocCreateRequest body;
  body.comment = "Zorvik Import";
  // Makes the list present even when count is 0. An empty list is still sent as "indicators":[],
  // while a body whose list was never set sends no request at all.
  body.indicators.emplace();
  for (int i = 0; i < count; ++i) {
    crowdstrike::IOCModel ioc;
    ioc.type = "domain";
    ioc.value = fmt::format("d{}.example", i);
    ioc.id = fmt::format("id-{}", i);
    body.indicators->push_back(ioc);
  }
  return body;
}

// One result row as the server reports it. An empty message means the indicator was accepted;
// otherwise the client sorts the row into duplicate, limit or rejected by this text, not by a
// code.
struct Row {
  std::string value;
  std::string message;
};

// An answer of create or update: top-level error messages and result rows.
std::string UploadAnswer(const std::vector<std::string>& errors, const std::vector<Row>& rows) {
  // The texts go into the JSON as they are, without escaping. A quote or backslash in an error,
  // value or message would make the whole answer unreadable and turn the test into a parse
  // failure.
  std::string errs, res;
  for (const auto& e : errors) {
    // The separator depends on what has been written so far: the first error gets none and each
    // later one a leading comma. The code is fixed at 400 because the tests tell errors apart by
    // message alone.
    errs += fmt::format(R"({}{{"code":400,"message":"{}"}})", errs.empty() ? "" : ",", e);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    res += fmt::format(
        R"({}{{"row":{},"value":"{}","type":"domain","message_type":"","field_name":"","message":"{}"}})",
        i == 0 ? "" : ",", i, rows[i].value, rows[i].message);
  }
  return fmt::format(R"({{"meta":{{"query_time":0.1}},"errors":[{}],"resources":[{}]}})", errs,
                     res);
}

// The answer to a delete has the same frame as an upload answer, but its resources are bare id
// strings instead of row objects. The same limit holds: no characters that JSON would need
// escaped.
std::string DeleteAnswer(const std::vector<std::string>& errors,
                         const std::vector<std::string>& ids) {
  std::string errs, res;
  for (const auto& e : errors) {
    errs += fmt::format(R"({}{{"code":400,"message":"{}"}})", errs.empty() ? "" : ",", e);
  }
  for (const auto& id : ids) res += fmt::format(R"({}"{}")", res.empty() ? "" : ",", id);
  return fmt::format(R"({{"meta":{{}},"errors":[{}],"resources":[{}]}})", errs, res);
}

// Expected events when each of the given tries fails with the same status. Insert logs a warning
// and the response body and then pauses; update and delete pause first, then warn, and leave the
// body out. The insert form has the body "busy" built in, so a script checked against it must
// answer with exactly that.
std::vector<std::string> RetryEvents(int tries, int status, bool insert) {
  std::vector<std::string> out;
  for (int i = 0; i < tries; ++i) {
    std::string warning =
        fmt::format("get error {} from crowdstrike API retry {} of 20", status, i);
    if (insert) {
      out.push_back("warn\t" + warning);
      out.push_back("debug\t" + warning + "\t{\"API response\": \"busy\"}");
      // The pause grows by 10 seconds per try, starting at zero: try 0 waits 0s, try 1 waits 10s
      // and try 19 waits 190s. The last failed try is followed by a pause as well.
      out.push_back(fmt::format("pause {}s", i * 10));
    } else {
      out.push_back(fmt::format("pause {}s", i * 10));
      out.push_back("warn\t" + warning);
    }
  }
  return out;
}

// Binds the three write calls to one metric, fixed counter names and one record of exceeded types,
// so that a test states only the body or the ids. GoogleTest builds a new fixture for each test,
// so none of this carries over.
class WritesTest : public ClientTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the helpers below can use
  // client_ without a null check.
  void SetUp() override { ASSERT_NE(MakeClient(), nullptr); }

  Status Add(const IocCreateRequest& body, bool ignore_duplicates = true) {
    return client_->AddIoc(body, ignore_duplicates, metric_, "add_", exceeded_);
  }
  Status Update(const IocCreateRequest& body) {
    return client_->UpdateIoc(body, metric_, "update_", exceeded_);
  }
  // Unlike the two prefixes above, "phase1" has no trailing underscore; the client puts it in, and
  // the counters come out as phase1_errors and phase1_success.
  Status Delete(const std::vector<std::string>& ids) {
    return client_->DeleteIoc(ids, metric_, "phase1");
  }
  // Returns a copy of what has arrived so far, so call it after the write. A request that could
  // not connect is not in it.
  std::vector<RecordedRequest> Writes(const std::string& method) const {
    return server_.Requests(method, kEntities);
  }

  // Passed to each insert and update, which add to it rather than replace it. A type maps to false
  // when an insert hit its limit and to true when an update did.
  ExceededTypes exceeded_;
};

// ---- insert ----

TEST_F(WritesTest, InsertSendsBatchOnceAndEvaluatesRows) {
  const auto body = Batch(3);
  // One row of each harmless kind: accepted, duplicate and limit reached. None of them makes the
  // insert fail while duplicates are ignored.
  server_.Script("POST", kEntities,
                 {{201, UploadAnswer({}, {{"d0.example", ""},
                                          {"d1.example", "Warning: Duplicate type and value"},
                                          {"d2.example", "Limit of 100 reached for sha256"}})}});
  ASSERT_TRUE(Add(body).has_value());

  auto requests = Writes("POST");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, crowdstrike::ToJson(body));
  EXPECT_FALSE(requests[0].HasQuery());
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("User-Agent"), "zorvik-curatedfeed/1.0");
  // The counters add up to 2 for 3 rows because the limit row counts in none of them. Counters
  // that stay at zero are still written.
  EXPECT_EQ(Counters(), (std::map<std::string, std::int64_t>{
                            {"add_duplicates", 1}, {"add_errors", 0}, {"add_success", 1}}));
  // The type comes from the message text: the indicators sent are domains, yet the row names
  // sha256, and that is what gets recorded.
  EXPECT_EQ(exceeded_, (ExceededTypes{{"sha256", false}}));
  // No time passed on the fake clock: the rate is infinite, printed as "+Inf".
  EXPECT_EQ(Events(), std::vector<std::string>{"debug\tavg inserts per sec  +Inf"});
}

// One server answer and its expected effects. The number sent and the number of rows are set
// separately so that a case can make them differ.
struct InsertCase {
  const char* name;
  int sent;
  bool ignore_duplicates;
  std::vector<std::string> errors;
  std::vector<Row> rows;
  std::string result;  // "" for success
  std::map<std::string, std::int64_t> counters;
  // The full map after the call, including the md5 entry that the test puts in beforehand.
  ExceededTypes exceeded;
  std::vector<std::string> log;  // entries before the rate line
};

class InsertEvaluation : public WritesTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertEvaluation, CountsRowsAndRecordsLimits) {
  const auto& c = GetParam();
  // The seeded entry shows that an insert keeps what it finds: md5 stays true unless this answer
  // also names md5 as full, in which case false overwrites it.
  exceeded_ = {{"md5", true}};  // reported earlier by this worker
  // Status 400 is evaluated like a success and not retried, so the outcome comes from the body
  // alone.
  server_.Script("POST", kEntities, {{400, UploadAnswer(c.errors, c.rows)}});
  auto status = Add(Batch(c.sent), c.ignore_duplicates);
  if (c.result.empty()) {
    EXPECT_TRUE(status.has_value()) << status.error().message();
  } else {
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.result);
    // The worker stops writing on the kind, not on the text.
    EXPECT_EQ(status.error().IsTenantFull(), c.result == "max iocs hit");
  }
  EXPECT_EQ(Counters(), c.counters);
  EXPECT_EQ(exceeded_, c.exceeded);
  auto expected_log = c.log;
  // The rate line comes last even when the insert ends in an error. It is based on the number
  // sent: NoRows sends 2 and gets 0 rows back, and the rate is still +Inf.
  expected_log.push_back("debug\tavg inserts per sec  +Inf");
  EXPECT_EQ(Entries(), expected_log);
}

// Takes duplicates, errors and successes in that order. The three arguments have the same type, so
// the compiler will not catch a swap.
std::map<std::string, std::int64_t> AddCounters(std::int64_t dup, std::int64_t err,
                                                std::int64_t ok) {
  return {{"add_duplicates", dup}, {"add_errors", err}, {"add_success", ok}};
}

// MaxIocsHit puts the decisive error second, so the client must look past the first. It then marks
// the five types as full and skips the rows: "bad" is not logged, and 2 rows for 3 sent raise no
// mismatch warning. "Limit of 1000 reached" lacks the million and changes nothing. RejectedRow
// returns an error but still counts the good row beside the bad one. In LimitRowsNameSeveralTypes,
// one message marks both md5 and ipv4, while "Limit of something else" names no type and leaves no
// trace in counters or log.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertEvaluation,
    ::testing::Values(
        InsertCase{"MaxIocsHit",
                   3,
                   true,
                   {"Some other problem", "Limit of 1 million indicators reached"},
                   {{"d0.example", ""}, {"d1.example", "bad"}},
                   "max iocs hit",
                   AddCounters(0, 0, 0),
                   {{"sha256", false},
                    {"md5", false},
                    {"domain", false},
                    {"ipv4", false},
                    {"ipv6", false}},
                   {}},
        InsertCase{"OtherTopLevelErrorsIgnored",
                   1,
                   true,
                   {"Limit of 1000 reached"},
                   {{"d0.example", ""}},
                   "",
                   AddCounters(0, 0, 1),
                   {{"md5", true}},
                   {}},
        InsertCase{"SizeMismatch",
                   3,
                   true,
                   {},
                   {{"d0.example", ""}, {"d1.example", ""}},
                   "",
                   AddCounters(0, 0, 2),
                   {{"md5", true}},
                   {"warn\tadd response size mismatch\t{\"send\": 3, \"recv\": 2}"}},
        InsertCase{"NoRows",
                   2,
                   true,
                   {},
                   {},
                   "",
                   AddCounters(0, 0, 0),
                   {{"md5", true}},
                   {"warn\tadd response size mismatch\t{\"send\": 2, \"recv\": 0}"}},
        InsertCase{"RejectedRow",
                   2,
                   true,
                   {},
                   {{"d0.example", "Invalid value"}, {"d1.example", ""}},
                   "dataerror while inserting data",
                   AddCounters(0, 1, 1),
                   {{"md5", true}},
                   {"error\tdata error while inserting data\t{\"error\": \"Invalid value\", "
                    "\"ioc\": \"d0.example\"}"}},
        InsertCase{"DuplicateNotIgnoredIsError",
                   1,
                   false,
                   {},
                   {{"d0.example", "Warning: Duplicate type"}},
                   "dataerror while inserting data",
                   AddCounters(0, 1, 0),
                   {{"md5", true}},
                   {"error\tdata error while inserting data\t{\"error\": \"Warning: Duplicate "
                    "type\", \"ioc\": \"d0.example\"}"}},
        InsertCase{"LimitRowsNameSeveralTypes",
                   2,
                   true,
                   {},
                   {{"d0.example", "Limit of 5 reached for md5 and ipv4"},
                    {"d1.example", "Limit of something else"}},
                   "",
                   AddCounters(0, 0, 0),
                   {{"md5", false}, {"ipv4", false}},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WritesTest, InsertWithoutIndicatorListDoesNothing) {
  // The indicator list is left unset here, which is not the same as empty. The client returns
  // success before it sends, counts or logs anything.
  IocCreateRequest body;
  body.comment = "Zorvik Import";
  ASSERT_TRUE(Add(body).has_value());
  EXPECT_TRUE(Writes("POST").empty());
  EXPECT_TRUE(metric_.Entries().empty());
  EXPECT_TRUE(Events().empty());
}

// An empty list goes through the whole path: it is sent, zero rows match zero sent without a
// warning, and the counters are written. The rate is 0 divided by 0 seconds, hence NaN.
TEST_F(WritesTest, InsertOfEmptyListIsSent) {
  server_.Script("POST", kEntities, {{200, UploadAnswer({}, {})}});
  ASSERT_TRUE(Add(Batch(0)).has_value());
  ASSERT_EQ(Writes("POST").size(), 1u);
  EXPECT_EQ(Writes("POST")[0].body, R"({"comment":"Zorvik Import","indicators":[]})");
  EXPECT_EQ(Counters(), AddCounters(0, 0, 0));
  EXPECT_EQ(Events(), std::vector<std::string>{"debug\tavg inserts per sec  NaN"});
}

TEST_F(WritesTest, InsertStatusLoopAndRateOverAllWaits) {
  // For an insert only the 503 is logged; 429 and 408 just pause. The 429 carries no retry header
  // and so costs the default 60 seconds. The waits are 0 + 60 + 10 = 70 seconds, and 1 / 70 gives
  // the 0.014286 in the rate line, so the rate covers the waiting time and not just the last
  // request.
  server_.Script(
      "POST", kEntities,
      {{503, "busy"}, {429, ""}, {408, ""}, {200, UploadAnswer({}, {{"d0.example", ""}})}});
  ASSERT_TRUE(Add(Batch(1)).has_value());
  EXPECT_EQ(Writes("POST").size(), 4u);
  EXPECT_EQ(
      Events(),
      (std::vector<std::string>{
          "warn\tget error 503 from crowdstrike API retry 0 of 20",
          "debug\tget error 503 from crowdstrike API retry 0 of 20\t{\"API response\": \"busy\"}",
          "pause 0s", "pause 60s", "pause 10s",
          // 1 indicator in 70 seconds
          "debug\tavg inserts per sec  0.014286"}));
}

TEST_F(WritesTest, InsertGivesUpAfterTwentyTries) {
  // The server repeats the last scripted answer, so this single 503 serves all twenty tries.
  server_.Script("POST", kEntities, {{503, "busy"}});
  auto status = Add(Batch(2));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "error while adding IOCs");
  EXPECT_EQ(Writes("POST").size(), 20u);
  // The events end with the last pause. There is no rate line, since the client gives up before it
  // evaluates an answer.
  EXPECT_EQ(Events(), RetryEvents(20, 503, true));
  EXPECT_TRUE(metric_.Entries().empty());
}

TEST_F(WritesTest, InsertTakesTokenAtEveryTry) {
  server_.Script("POST", kEntities, {{500, "busy"}, {200, UploadAnswer({}, {{"d0.example", ""}})}});
  bool renewed = false;
  // The hook swaps the token during the pause between the two tries. The pause after try 0 is 0
  // seconds long but must still go through the clock, or the token would never change. The flag
  // limits the renewal to the first pause.
  clock_.on_sleep = [&] {
    if (!renewed) RenewTokenTo("tok-2");
    renewed = true;
  };
  ASSERT_TRUE(Add(Batch(1)).has_value());
  auto requests = Writes("POST");
  ASSERT_EQ(requests.size(), 2u);
  // The second try carries the new token, so the client must ask for it inside the retry loop. A
  // token fetched once before the loop would send tok-1 twice.
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(requests[1].body, requests[0].body);
}

// Shared by the insert and update failure tests. With stop_server set, the answers are never used
// because no connection is made.
struct WriteFailureCase {
  const char* name;
  std::vector<ScriptedAnswer> answers;
  bool stop_server;
  std::string error;  // exact, or the beginning when it ends with "..."
};

void ExpectError(const Status& status, const std::string& error) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
  ASSERT_FALSE(status.has_value());
  // The three dots are cut off and the rest must match the start of the message. This form is for
  // errors that wrap another one whose text can vary, so it also demands a cause.
  if (error.ends_with("...")) {
    EXPECT_THAT(status.error().message(), StartsWith(error.substr(0, error.size() - 3)));
    EXPECT_NE(status.error().cause(), nullptr);
  } else {
    EXPECT_EQ(status.error().message(), error);
  }
}

class InsertFailure : public WritesTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(InsertFailure, WritesNoCounters) {
  const auto& c = GetParam();
  server_.Script("POST", kEntities, c.answers);
  // SetUp has already made the client, so the stopped server is met by the write itself and not by
  // the client's creation.
  if (c.stop_server) server_.Stop();
  ExpectError(Add(Batch(2)), c.error);
  EXPECT_TRUE(metric_.Entries().empty());
  EXPECT_TRUE(exceeded_.empty());
}

// The 401 gives its own message instead of the one for used-up tries. UnreadableAnswer shows that
// status 200 is not enough: a body that does not parse fails the insert before any counter is
// written.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertFailure,
    ::testing::Values(
        WriteFailureCase{"Unauthorized",
                         {{401, "{}"}},
                         false,
                         "authentication problem got response 401 from server"},
        WriteFailureCase{"TransportError",
                         {},
                         true,
                         "error while adding IOC's: error while fetching data from endpoint : ..."},
        WriteFailureCase{"UnreadableAnswer",
                         {{200, "<html>"}},
                         false,
                         "error while unmarshalling IOC insert response : ..."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- update ----

TEST_F(WritesTest, UpdateSendsPatchAndCountsAllSentOnCleanRows) {
  const auto body = Batch(3);
  // The same top-level error ends an insert with "max iocs hit", but an update passes over it.
  // Only 2 rows come back for 3 sent, and update_success is still 3: with no rejected row, the
  // whole batch counts as updated.
  server_.Script("PATCH", kEntities,
                 {{200, UploadAnswer({"Limit of 1 million indicators reached"},
                                     {{"d0.example", ""}, {"d1.example", ""}})}});
  ASSERT_TRUE(Update(body).has_value());
  auto requests = Writes("PATCH");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, crowdstrike::ToJson(body));
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("User-Agent"), "zorvik-curatedfeed/1.0");
  // Top-level errors and the number of rows are not looked at.
  EXPECT_EQ(Counters(),
            (std::map<std::string, std::int64_t>{{"update_errors", 0}, {"update_success", 3}}));
  EXPECT_TRUE(exceeded_.empty());
  EXPECT_EQ(Events(), std::vector<std::string>{"debug\tavg inserts per sec  +Inf"});
}

struct UpdateCase {
  const char* name;
  std::vector<Row> rows;
  std::string result;
  // The test sends 4 indicators each time, so success is either 0 or 4 and never the number of
  // clean rows.
  std::int64_t errors, success;
  ExceededTypes exceeded;
  std::vector<std::string> errors_logged;
};

class UpdateEvaluation : public WritesTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateEvaluation, CountsRows) {
  const auto& c = GetParam();
  // As with inserts, a 400 is evaluated by its rows and not retried.
  server_.Script("PATCH", kEntities, {{400, UploadAnswer({}, c.rows)}});
  auto status = Update(Batch(4));
  if (c.result.empty()) {
    EXPECT_TRUE(status.has_value()) << status.error().message();
  } else {
    ExpectError(status, c.result);
  }
  EXPECT_EQ(Counters(), (std::map<std::string, std::int64_t>{{"update_errors", c.errors},
                                                             {"update_success", c.success}}));
  EXPECT_EQ(exceeded_, c.exceeded);
  EXPECT_EQ(EntriesAt("error"), c.errors_logged);
  // The cases return 0, 2, 3 or 4 rows for 4 sent, and none may raise the size mismatch warning
  // that an insert would log.
  EXPECT_TRUE(EntriesAt("warn").empty());
}

// An answer without rows counts nothing, neither success nor error. A limit row does not lower the
// success count: 2 rows come back and 4 are counted. One rejected row is enough to bring success
// to 0, even though row b was clean; an insert would have counted it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateEvaluation,
    ::testing::Values(
        UpdateCase{"NoRows", {}, "", 0, 0, {}, {}},
        UpdateCase{"AllClean", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}, "", 0, 4, {}, {}},
        UpdateCase{"LimitRowNamesIpv4AndIpv6",
                   {{"a", ""}, {"b", "Limit of 10 reached for ipv4 and ipv6"}},
                   "",
                   0,
                   4,
                   {{"ipv4", true}, {"ipv6", true}},
                   {}},
        UpdateCase{"RejectedRows",
                   {{"a", "bad one"}, {"b", ""}, {"c", "bad two"}},
                   "dataerror while inserting data",
                   2,
                   0,
                   {},
                   {"data error while inserting data\t{\"error\": \"bad one\", \"ioc\": \"a\"}",
                    "data error while inserting data\t{\"error\": \"bad two\", \"ioc\": \"c\"}"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WritesTest, UpdateTreats408LikeAnyOtherStatusAndWarnsAfterPause) {
  // Here 408 follows the rule for general failures, with a growing pause and a warning, while an
  // insert waits without a log line. The 429 pauses for 60 seconds and logs nothing. The waits of
  // 0 + 10 + 60 seconds again make 70 for one indicator.
  server_.Script("PATCH", kEntities,
                 {{408, ""}, {500, "busy"}, {429, ""}, {201, UploadAnswer({}, {{"a", ""}})}});
  ASSERT_TRUE(Update(Batch(1)).has_value());
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "pause 0s", "warn\tget error 408 from crowdstrike API retry 0 of 20",
                          "pause 10s", "warn\tget error 500 from crowdstrike API retry 1 of 20",
                          "pause 60s", "debug\tavg inserts per sec  0.014286"}));
}

TEST_F(WritesTest, UpdateGivesUpAfterTwentyTries) {
  server_.Script("PATCH", kEntities, {{502, "busy"}});
  ExpectError(Update(Batch(2)), "error while adding IOCs");
  EXPECT_EQ(Writes("PATCH").size(), 20u);
  // The pause comes before the warning in each pair, so the last event is the warning for try 19,
  // after its 190-second pause.
  EXPECT_EQ(Events(), RetryEvents(20, 502, false));
  EXPECT_TRUE(metric_.Entries().empty());
}

class UpdateFailure : public WritesTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(UpdateFailure, WritesNoCounters) {
  const auto& c = GetParam();
  server_.Script("PATCH", kEntities, c.answers);
  if (c.stop_server) server_.Stop();
  ExpectError(Update(Batch(2)), c.error);
  EXPECT_TRUE(metric_.Entries().empty());
}

// Updates share the insert's error texts, down to "insert response" in the parse error. Here the
// unreadable body is an empty one, which is not valid JSON even with status 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailure,
    ::testing::Values(
        WriteFailureCase{"Unauthorized",
                         {{401, "{}"}},
                         false,
                         "authentication problem got response 401 from server"},
        WriteFailureCase{"TransportError",
                         {},
                         true,
                         "error while adding IOC's: error while fetching data from endpoint : ..."},
        WriteFailureCase{"UnreadableAnswer",
                         {{200, ""}},
                         false,
                         "error while unmarshalling IOC insert response : ..."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- delete ----

TEST_F(WritesTest, DeleteSendsAllIdsInOneRequest) {
  server_.Script("DELETE", kEntities, {{200, DeleteAnswer({}, {"aa1", "bb2", "cc3"})}});
  ASSERT_TRUE(Delete({"aa1", "bb2", "cc3"}).has_value());
  auto requests = Writes("DELETE");
  ASSERT_EQ(requests.size(), 1u);
  // The ids travel as a repeated query parameter in the order given, and the body stays empty.
  EXPECT_EQ(requests[0].Query(), "ids=aa1&ids=bb2&ids=cc3");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].Header("User-Agent"), "zorvik-curatedfeed/1.0");
  EXPECT_EQ(Counters(),
            (std::map<std::string, std::int64_t>{{"phase1_errors", 0}, {"phase1_success", 3}}));
  EXPECT_TRUE(Events().empty());
}

TEST_F(WritesTest, DeleteEscapesEachId) {
  server_.Script("DELETE", kEntities, {{200, DeleteAnswer({}, {"x"})}});
  // Each id holds a character with a meaning of its own in a URL. Unescaped, "a&ids=b" would ask
  // to delete a and b as two ids, and the # would start a fragment and cut off the rest of the
  // third id.
  ASSERT_TRUE(Delete({"a&ids=b", "x y", "c#d"}).has_value());
  ASSERT_EQ(Writes("DELETE").size(), 1u);
  EXPECT_EQ(Writes("DELETE")[0].Query(), "ids=a%26ids%3Db&ids=x+y&ids=c%23d");
  // The answer lists one id for three sent, and the counter follows the answer. This differs from
  // updates, which count what was sent.
  EXPECT_EQ(Counters()["phase1_success"], 1);
}

TEST_F(WritesTest, DeleteOfNoIdsDoesNothing) {
  // With no ids the client returns success before the request and before the counters, the one
  // path on which a delete writes no metric.
  ASSERT_TRUE(Delete({}).has_value());
  EXPECT_TRUE(Writes("DELETE").empty());
  EXPECT_TRUE(metric_.Entries().empty());
}

struct DeleteCase {
  const char* name;
  std::vector<ScriptedAnswer> answers;
  bool stop_server;
  std::string error;  // "" for success
  std::int64_t errors, success;
  // Requests that reached the server: 0 when it is stopped, 20 when the tries run out.
  std::size_t requests;
  std::vector<std::string> events;
};

class DeleteOutcome : public WritesTest, public ::testing::WithParamInterface<DeleteCase> {};

// Unlike insert and update, a delete writes its two counters even when it fails, with zeros if no
// answer could be evaluated.
TEST_P(DeleteOutcome, AlwaysAddsBothCounters) {
  const auto& c = GetParam();
  server_.Script("DELETE", kEntities, c.answers);
  if (c.stop_server) server_.Stop();
  auto status = Delete({"a", "b"});
  if (c.error.empty()) {
    EXPECT_TRUE(status.has_value()) << status.error().message();
  } else {
    ExpectError(status, c.error);
  }
  EXPECT_EQ(Counters(), (std::map<std::string, std::int64_t>{{"phase1_errors", c.errors},
                                                             {"phase1_success", c.success}}));
  EXPECT_EQ(Writes("DELETE").size(), c.requests);
  EXPECT_EQ(Events(), c.events);
}

// AnswerWithErrors counts both errors but returns only the first, and the deleted id "a" is not
// counted as a success. In RetriedStatuses the 429 logs nothing yet uses up try 1, so the 503
// after it is retry 2 and waits 20 seconds. When the tries run out, a delete does not give up as
// insert and update do: it evaluates the body of the last 503, and since that lists one id without
// errors, the result is success with a count of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteOutcome,
    ::testing::Values(
        DeleteCase{"TransportError",
                   {},
                   true,
                   "error while delete IOC's: error while fetching data from endpoint : ...",
                   0,
                   0,
                   0,
                   {}},
        DeleteCase{"EmptyAnswer",
                   {{200, ""}},
                   false,
                   "error while unmarshalling IOC delete response : ...",
                   0,
                   0,
                   1,
                   {}},
        DeleteCase{"AnswerWithErrors",
                   {{400, DeleteAnswer({"first problem", "second problem"}, {"a"})}},
                   false,
                   "query returned error: first problem",
                   2,
                   0,
                   1,
                   {}},
        DeleteCase{"Unauthorized",
                   {{401, ""}},
                   false,
                   "authentication problem got response 401 from server",
                   0,
                   0,
                   1,
                   {}},
        DeleteCase{
            "RetriedStatuses",
            {{408, ""}, {429, ""}, {503, ""}, {201, DeleteAnswer({}, {"a", "b"})}},
            false,
            "",
            0,
            2,
            4,
            {"pause 0s", "warn\tget error 408 from crowdstrike API retry 0 of 20", "pause 60s",
             "pause 20s", "warn\tget error 503 from crowdstrike API retry 2 of 20"}},
        DeleteCase{"ExhaustedTriesEvaluateLastAnswer",
                   {{503, DeleteAnswer({}, {"a"})}},
                   false,
                   "",
                   0,
                   1,
                   20,
                   RetryEvents(20, 503, false)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zf::testing
