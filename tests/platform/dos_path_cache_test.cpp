// Folders remembered within a PathCacheScope: after each change the layer
// itself makes (folders made, renamed and removed, files made over a
// folder's name in another case, another process's new names), every path
// resolves inside the scope exactly as a walk of the host without it does,
// and names another program makes in a remembered folder are found.
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_fixture.h"

namespace {

class DosPathCache : public DosWorld {
 protected:
  // What each path resolves to (or the error) without and with a scope.
  std::vector<std::string> Answers(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
      std::string host;
      const uint16_t rc = dos::ResolvePath(p.c_str(), host);
      out.push_back(rc == dos::kOk ? host : "error " + std::to_string(rc));
    }
    return out;
  }
};

TEST_F(DosPathCache, EveryChangeOfTheLayerResolvesAsAWalkWithoutTheScope) {
  MakeHostFile("c/Gate/Out/MSG1", "1");
  MakeHostFile("c/Gate/Public/A.ENV", "e");
  const std::vector<std::string> paths = {
      "C:\\GATE\\OUT\\MSG1",   "C:\\gate\\out\\msg1",   "C:\\GATE\\PUBLIC\\A.ENV", "C:\\GATE\\PUBLIC\\B.ENV",
      "C:\\GATE\\NEW\\X",      "C:\\GATE\\OLD\\MSG1",   "C:\\GATE\\Sub\\F",        "C:\\GATE\\SUB\\F",
      "C:\\GATE\\OUT\\SUB\\F", "C:\\GATE\\PUBLIC\\other"};
  struct Step {
    const char* why;
    std::function<void()> change;
  } steps[] = {
      {"nothing changed yet", [] {}},
      {"a folder renamed by the layer",
       [] { ASSERT_EQ(dos::Rename("C:\\GATE\\OUT", "C:\\GATE\\OLD"), dos::kOk); }},
      {"a folder made by the layer", [] { ASSERT_EQ(dos::MakeDir("C:\\GATE\\NEW"), dos::kOk); }},
      {"a folder made again under the old name", [] { ASSERT_EQ(dos::MakeDir("C:\\GATE\\OUT"), dos::kOk); }},
      {"a folder in mixed case made by another program",
       [this] { fs::create_directories(Host("c/Gate/Sub")); }},
      {"a file in capitals made by the layer where the mixed-case folder stands",
       [] {
         dos::Handle h = dos::kNoHandle;
         ASSERT_EQ(dos::CreateNew("C:\\GATE\\OUT\\SUB", dos::kAttrNormal, &h), dos::kOk);
         dos::Close(h);
       }},
      {"a file made by another program in a known folder", [this] { MakeHostFile("c/Gate/Public/Other", "o"); }},
      {"a folder removed by the layer", [] { ASSERT_EQ(dos::RemoveDir("C:\\GATE\\NEW"), dos::kOk); }},
      {"a file removed by the layer", [] { ASSERT_EQ(dos::Delete("C:\\GATE\\OUT\\SUB"), dos::kOk); }},
      {"a folder of that name made by the layer", [] { ASSERT_EQ(dos::MakeDir("C:\\GATE\\OUT\\SUB"), dos::kOk); }},
  };
  // The scope lives across the steps, its folders warmed before each change;
  // the answers inside it are compared with the layer's walk without one.
  std::optional<dos::PathCacheScope> scope;
  scope.emplace();
  Answers(paths);
  for (const Step& step : steps) {
    step.change();
    const std::vector<std::string> inside = Answers(paths);
    scope.reset();
    EXPECT_EQ(inside, Answers(paths)) << step.why;
    scope.emplace();
    Answers(paths);
  }
}

TEST_F(DosPathCache, NamesAnotherProgramMakesInAKnownFolderAreFoundInAnyCase) {
  MakeHostFile("c/Gate/Public/A.ENV", "e");
  dos::PathCacheScope scope;
  std::string host;
  ASSERT_EQ(dos::ResolvePath("C:\\GATE\\PUBLIC\\A.ENV", host), dos::kOk);  // walks and indexes once
  // A name made on the host after the folder was remembered, and a miss.
  MakeHostFile("c/Gate/Public/b.env", "b");
  EXPECT_EQ(dos::ResolvePath("C:\\GATE\\PUBLIC\\B.ENV", host), dos::kOk);
  EXPECT_EQ(host, Host("c/Gate/Public/b.env"));
  EXPECT_EQ(dos::ResolvePath("C:\\GATE\\PUBLIC\\C.ENV", host), dos::kOk);
  EXPECT_EQ(host, Host("c/Gate/Public/C.ENV"));
}

}  // namespace
