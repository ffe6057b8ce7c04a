/*
 * Tests RunPipeline and DefaultSteps. The tests cover the default step order and flags, and how
 * Stream and the toggle map choose which steps run. They check that each step sees the previous
 * step's output as its Response. They also cover how an ended request, an empty result and a
 * thrown exception are handled, what SwitchOn returns, and that all guards of one run share a
 * single FitReadings. Recorded replaces every default step with one that notes its turn and tags
 * the answer, so both the order and the input of each step show in the result.
 */
#include "core/brain/guards/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "tests/core/brain/guards/fit_guard_suite.h"
#include "tests/fakes/fake_chat.h"

namespace veskar::guards {
namespace {

using platform::Context;
using testing::ScriptedChat;
using Toggles = std::optional<std::map<std::string, bool>>;

// The expected names of DefaultSteps, in the order the pipeline must run them.
const std::vector<std::string> kAllSteps = {
    "typo_repair",
    "fit_repair_loop",
    "dedupe_repeated_lines",
    "validate_fitting_footer",
    "numerical_guard_footer",
    "enforce_hull_mandates",
    "enforce_magic_14_completeness",
    "inject_missing_sources",
    "sources_audit_footer",
    "transparency_violation_log",
    "self_critique_footer",
};

// The default table with every guard replaced by one that records its turn and appends
// its name, so the result shows both which guards ran and what each one saw.
struct Recorded {
  // A copy of the default table whose run functions have been replaced.
  std::vector<GuardStep> steps;
  // The step names in the order they ran.
  std::vector<std::string> ran;
  // The Response each step received, in run order.
  std::vector<std::string> seen;
};

// The name is copied before run is replaced and captured by value, so each lambda keeps its own. r
// is captured by reference, so r must outlive every pipeline run that uses these steps.
void Record(Recorded& r) {
  r.steps = DefaultSteps();
  for (GuardStep& step : r.steps) {
    const std::string name = step.name;
    step.run = [&r, name](const Context&, const GuardInput& in) {
      r.ran.push_back(name);
      r.seen.push_back(in.Response);
      return in.Response + "[" + name + "]";
    };
  }
}

// Returns names with every entry of drop removed, keeping the original order. names is taken by
// value, so the caller's list is untouched.
std::vector<std::string> Without(std::vector<std::string> names,
                                 const std::vector<std::string>& drop) {
  std::erase_if(names, [&](const std::string& n) {
    return std::find(drop.begin(), drop.end(), n) != drop.end();
  });
  return names;
}

// Only typo repair, fit repair and self-critique (indices 0, 1 and 10) skip when streaming. Only
// enforce_hull_mandates treats an empty result as "keep the answer". The two repairs default on
// when their switch is absent, and self-critique defaults off.
TEST(DefaultStepsTest, ElevenGuardsInOrderWithTheirRules) {
  const std::vector<GuardStep>& steps = DefaultSteps();
  ASSERT_EQ(steps.size(), kAllSteps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].name, kAllSteps[i]);
    EXPECT_TRUE(steps[i].run) << steps[i].name;
    const bool repair_or_critique = i == 0 || i == 1 || i == 10;
    EXPECT_EQ(steps[i].skip_when_streaming, repair_or_critique) << steps[i].name;
    EXPECT_EQ(steps[i].empty_keeps_answer, steps[i].name == "enforce_hull_mandates");
  }
  EXPECT_EQ(steps[0].switch_key, kTypoRepairSwitch);
  EXPECT_TRUE(steps[0].on_when_absent);
  EXPECT_EQ(steps[1].switch_key, kFitRepairLoopSwitch);
  EXPECT_TRUE(steps[1].on_when_absent);
  EXPECT_EQ(steps[10].switch_key, kSelfCritiqueSwitch);
  EXPECT_FALSE(steps[10].on_when_absent);
}

// An absent map and an empty map behave the same. Streaming drops all three streaming-skipped
// steps, even when self_critique is true. A false switch turns its step off, and unknown keys
// change nothing.
TEST(RunPipelineTest, StreamingAndSwitchesChooseTheGuards) {
  const std::vector<std::string> streamed_skips = {"typo_repair", "fit_repair_loop",
                                                   "self_critique_footer"};
  struct Case {
    const char* name;
    bool stream;
    Toggles toggles;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no switches: repairs on, critique off", false, std::nullopt,
       Without(kAllSteps, {"self_critique_footer"})},
      {"present but empty is absent", false, std::map<std::string, bool>{},
       Without(kAllSteps, {"self_critique_footer"})},
      {"streamed", true, std::nullopt, Without(kAllSteps, streamed_skips)},
      {"streamed skips critique even when asked", true,
       std::map<std::string, bool>{{"self_critique", true}}, Without(kAllSteps, streamed_skips)},
      {"typo repair off", false, std::map<std::string, bool>{{"typo_repair", false}},
       Without(kAllSteps, {"typo_repair", "self_critique_footer"})},
      {"fit repair off", false, std::map<std::string, bool>{{"fit_repair_loop", false}},
       Without(kAllSteps, {"fit_repair_loop", "self_critique_footer"})},
      {"true switches stay on", false,
       std::map<std::string, bool>{{"typo_repair", true}, {"fit_repair_loop", true}},
       Without(kAllSteps, {"self_critique_footer"})},
      {"self-critique on", false, std::map<std::string, bool>{{"self_critique", true}}, kAllSteps},
      {"self-critique false", false, std::map<std::string, bool>{{"self_critique", false}},
       Without(kAllSteps, {"self_critique_footer"})},
      {"unknown keys change nothing", false, std::map<std::string, bool>{{"typo", false}},
       Without(kAllSteps, {"self_critique_footer"})},
  };
  for (const Case& c : cases) {
    Recorded r;
    Record(r);
    GuardInput in;
    in.Response = "A";
    in.Stream = c.stream;
    in.Toggles = c.toggles;
    std::string want_answer = "A";
    // Each expected name adds its tag in turn, so comparing the final string checks the run order
    // as well as the set of steps.
    for (const std::string& n : c.want) want_answer += "[" + n + "]";
    EXPECT_EQ(RunPipeline(Context::Background(), in, r.steps), want_answer) << c.name;
    EXPECT_EQ(r.ran, c.want) << c.name;
  }
}

// When streamed, eight steps run. Each one sees "A" plus the tags of every step before it, proving
// the output is threaded through.
TEST(RunPipelineTest, EachGuardSeesTheAnswerSoFar) {
  Recorded r;
  Record(r);
  GuardInput in;
  in.Response = "A";
  in.Stream = true;
  RunPipeline(Context::Background(), in, r.steps);
  ASSERT_EQ(r.seen.size(), 8u);
  EXPECT_EQ(r.seen[0], "A");
  EXPECT_EQ(r.seen[1], "A[dedupe_repeated_lines]");
  EXPECT_EQ(r.seen.back(),
            "A[dedupe_repeated_lines][validate_fitting_footer][numerical_guard_footer]"
            "[enforce_hull_mandates][enforce_magic_14_completeness][inject_missing_sources]"
            "[sources_audit_footer]");
}

// A request that ends while a guard works takes no answer: the guards after it never run.
TEST(RunPipelineTest, NoGuardRunsOnceTheRequestHasEnded) {
  // WithCancel gives a context and a function that ends it. Here the second step calls that
  // function while it is running.
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto append = [](std::string tag) {
    return [tag](const Context&, const GuardInput& in) { return in.Response + tag; };
  };
  std::vector<GuardStep> steps = {
      {"first", append("1"), false, "", true, false},
      {"ends",
       [end = cancel](const Context&, const GuardInput& in) {
         end();
         return in.Response + "2";
       },
       false, "", true, false},
      {"later", append("3"), false, "", true, false},
  };
  GuardInput in;
  in.Response = "A";
  platform::ScopedCaptureLog log;
  // The ending step's own "2" is kept, but "later" never runs, and the one logged event names
  // "later" as the step that was next.
  EXPECT_EQ(RunPipeline(ctx, in, steps), "A12");
  const auto ended = log.sink().Find("guard_pipeline_request_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Find("before")->String(), "later");
  // On a context that has already ended, not even the first step runs, so the input comes back as
  // it was.
  EXPECT_EQ(RunPipeline(ctx, in, steps), "A");
}

// An empty string from a step flagged to keep the answer leaves the answer as it was. From any
// other step, the empty string replaces the answer.
TEST(RunPipelineTest, EmptyResultKeepsTheAnswerOnlyWhereThatMeansNothingToAdd) {
  auto empty = [](const Context&, const GuardInput&) { return std::string(); };
  GuardStep keeps{"hull", empty, false, "", true, true};
  GuardStep writes{"other", empty, false, "", true, false};
  GuardInput in;
  in.Response = "step five answer";
  EXPECT_EQ(RunPipeline(Context::Background(), in, {keeps}), "step five answer");
  EXPECT_EQ(RunPipeline(Context::Background(), in, {writes}), "");
}

// A std::exception and a thrown non-exception value are both caught. That step's input passes on
// to the next step, and each failure is logged at warn level with the guard's name. The error text
// is what() for the std::exception.
TEST(RunPipelineTest, AThrowingGuardKeepsItsInputAndIsLogged) {
  platform::ScopedCaptureLog log;
  auto append = [](std::string tag) {
    return [tag](const Context&, const GuardInput& in) { return in.Response + tag; };
  };
  std::vector<GuardStep> steps = {
      {"first", append("1"), false, "", true, false},
      {"json_guard",
       [](const Context&, const GuardInput&) -> std::string {
         throw std::runtime_error("type_error.316");
       },
       false, "", true, false},
      {"odd_guard", [](const Context&, const GuardInput&) -> std::string { throw 42; }, false, "",
       true, false},
      {"last", append("2"), false, "", true, false},
  };
  GuardInput in;
  in.Response = "A";
  EXPECT_EQ(RunPipeline(Context::Background(), in, steps), "A12");
  const auto failures = log.sink().Find("guard_step_failed");
  ASSERT_EQ(failures.size(), 2u) << log.sink().Dump();
  EXPECT_EQ(failures[0].level, platform::LogLevel::kWarn);
  EXPECT_EQ(failures[0].Find("guard")->String(), "json_guard");
  EXPECT_EQ(failures[0].Find("error")->String(), "type_error.316");
  EXPECT_EQ(failures[1].Find("guard")->String(), "odd_guard");
}

// The guards need static data or a chat interface for everything they add, except
// footers that this answer gives no reason for.
TEST(RunPipelineTest, DefaultGuardsWithoutDepsOrChatLeaveAPlainAnswer) {
  // Both modes are checked, because streaming changes which steps run.
  for (bool stream : {false, true}) {
    GuardInput in;
    in.Response = "Fly it at range and keep your transversal up.";
    in.UserMessage = "how do I fly a kiting frigate";
    in.Stream = stream;
    EXPECT_EQ(RunPipeline(Context::Background(), in), in.Response) << stream;
  }
}

// With no map, SwitchOn returns the default. A key in the map gives its value, and a key missing
// from a present map falls back to the default.
TEST(SwitchOnTest, PresentValueElseDefault) {
  GuardInput in;
  EXPECT_TRUE(SwitchOn(in, "typo_repair", true));
  EXPECT_FALSE(SwitchOn(in, "self_critique", false));
  in.Toggles = std::map<std::string, bool>{{"typo_repair", false}, {"self_critique", true}};
  EXPECT_FALSE(SwitchOn(in, "typo_repair", true));
  EXPECT_TRUE(SwitchOn(in, "self_critique", false));
  EXPECT_TRUE(SwitchOn(in, "fit_repair_loop", true));
}

// The guards of one run share its reading of the answer's fits.
class SharedReadingTest : public FitGuardSuite {
 protected:
  // A run of the default guards over `answer`, streamed or whole, with `fits` as the
  // run's reading.
  std::string Run(const std::string& answer, bool stream, std::shared_ptr<FitReadings> fits) {
    GuardInput in = Input(answer);
    in.Stream = stream;
    auto chat = std::make_shared<ScriptedChat>();
    // The scripted chat holds a single queued reply, the answer's own text.
    chat->Enqueue(ScriptedChat::Text(answer));
    in.Chat = chat;
    in.Fits = std::move(fits);
    return RunPipeline(Context::Background(), in);
  }
};

// However many guards look at a fit, it is read once; a fit the repair mended is a new one.
TEST_F(SharedReadingTest, EachFitIsReadOnceARun) {
  // Inserting a line after the header makes a second fit that differs from kLegalRifter, so it
  // counts as its own read.
  const std::string titled =
      platform::ReplaceFirst(kLegalRifter, "Solo AC]\n", "Solo AC]\nShield Buffer\n");
  const struct {
    const char* name;
    std::string answer;
    bool stream;
    std::size_t reads;
  } cases[] = {
      {"two legal fits, streamed", AnswerWith({kLegalRifter, titled}), true, 2},
      {"two legal fits, whole", AnswerWith({kLegalRifter, titled}), false, 2},
      {"an invalid fit, streamed", AnswerWith({kOverCPURifter}), true, 1},
      {"an invalid fit mended, whole", AnswerWith({kOverCPURifter}), false, 2},
  };
  for (const auto& c : cases) {
    // A fresh reading per case, so the read counts do not carry over between cases.
    auto fits = std::make_shared<FitReadings>(sde(), Context::Background());
    Run(c.answer, c.stream, fits);
    EXPECT_EQ(fits->Reads(), c.reads) << c.name;
  }
}

// No guard reads on its own: given a reading that reads nothing (its request ended), the
// guards find no fit to warn about, note or mend.
TEST_F(SharedReadingTest, NoGuardReadsTheFitsAgain) {
  // The inserted line gives the over-CPU fit something for the note or the warning to flag.
  const std::string answer = AnswerWith({platform::ReplaceFirst(
      kOverCPURifter, "Solo AC]\n", "Solo AC]\nShield Buffer\n")});
  auto [ended, cancel] = platform::WithCancel(Context::Background());
  cancel();
  for (const bool stream : {true, false}) {
    // With no reading passed in, the guards do change this answer. The unchanged result with the
    // ended reading on the next line therefore shows that they used only the reading they were
    // given.
    EXPECT_NE(Run(answer, stream, nullptr), answer) << stream;
    EXPECT_EQ(Run(answer, stream, std::make_shared<FitReadings>(sde(), ended)), answer) << stream;
  }
}

}  // namespace
}  // namespace veskar::guards
