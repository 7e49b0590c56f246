/*
 * Checks when setObserved() emits, through a small QObject with one comparable and one
 * incomparable property, and that AppEvents hands out one shared instance whose signal reaches a
 * listener.
 */
#include "core/observed.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <vector>

#include "core/app_events.h"

namespace orvanta::core {
namespace {

struct Snapshot {  // like a library snapshot: no equality
  int revision = 0;
};

class Model : public QObject {
  Q_OBJECT

 public:
  bool setRoute(QString route) {
    return setObserved(this, &Model::routeChanged, route_, std::move(route));
  }
  // Snapshot has no operator==, so the comparison is compiled out and setting revision 1 twice
  // emits twice.
  bool setSnapshot(Snapshot snapshot) {
    return setObserved(this, &Model::snapshotChanged, snapshot_, snapshot);
  }
  QString route_;
  Snapshot snapshot_;

 signals:
  void routeChanged();
  void snapshotChanged();
};

TEST(SetObserved, EmitsOnlyOnChangeUnlessValuesHaveNoEquality) {
  Model model;
  int routes = 0, snapshots = 0;
  QObject::connect(&model, &Model::routeChanged, [&] { ++routes; });
  QObject::connect(&model, &Model::snapshotChanged, [&] { ++snapshots; });

  EXPECT_TRUE(model.setRoute("today"));
  EXPECT_FALSE(model.setRoute("today"));
  EXPECT_TRUE(model.setRoute("inbox"));
  EXPECT_EQ(routes, 2);
  EXPECT_EQ(model.route_, "inbox");

  EXPECT_TRUE(model.setSnapshot({1}));
  EXPECT_TRUE(model.setSnapshot({1}));
  EXPECT_EQ(snapshots, 2);
}

TEST(AppEventsTest, OneSharedInstanceCarriesLibraryChanges) {
  EXPECT_EQ(&AppEvents::shared(), &AppEvents::shared());
  int seen = 0;
  const auto connection = QObject::connect(
      &AppEvents::shared(), &AppEvents::libraryDidChange, [&] { ++seen; });
  emit AppEvents::shared().libraryDidChange();
  // The shared instance outlives this test and the lambda refers to the local `seen`, so the
  // connection must end before the function returns.
  QObject::disconnect(connection);
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace orvanta::core

#include "observed_test.moc"
