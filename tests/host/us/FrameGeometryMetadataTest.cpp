/*
 * Tests the metadata components that carry ultrasound information. A frame geometry metadata must
 * copy and assign deeply, restore its geometry or its absence from stored properties, and log an
 * unknown geometry type while staying unchanged. An ultrasound metadata must round-trip its
 * settings through XML and take a partial configuration key by key. roundTrip writes a component's
 * configuration to properties, then through XML text and back, so the tests read what would
 * actually be stored.
 */
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"

#include <gtest/gtest.h>

namespace Valdoran::US {
namespace {

std::unique_ptr<FrameGeometry> someGeometry() {
  auto g = std::make_unique<FrameGeometryConvex>();
  g->setShortRadius(60);
  g->setOpeningAngle(30);
  g->setDepth(80);
  return g;
}

Properties roundTrip(DataComponentBase const& component) {
  Properties p;
  component.configuration(&p);
  return *Properties::fromXml(p.toXml());
}

TEST(FrameGeometryMetadata, CopiesAreDeep) {
  FrameGeometryMetadata a(someGeometry());
  // clone gives a component with its own geometry, so changing b's depth makes the two differ
  // until assign copies a back.
  auto copy = a.clone();
  auto& b = static_cast<FrameGeometryMetadata&>(*copy);
  ASSERT_NE(b.frameGeometry(), nullptr);
  EXPECT_NE(b.frameGeometry(), a.frameGeometry());
  EXPECT_TRUE(a.equals(b));
  b.frameGeometry()->setDepth(10);
  EXPECT_FALSE(a.equals(b));
  EXPECT_TRUE(b.assign(a));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == FrameGeometryMetadata());
  // Two components without a geometry compare equal; one with a geometry and one without do not.
  EXPECT_TRUE(FrameGeometryMetadata() == FrameGeometryMetadata());
  EXPECT_EQ(a.id(), "FrameGeometryMetadata");
}

TEST(FrameGeometryMetadata, StoredFormRestoresTheGeometryOrItsAbsence) {
  FrameGeometryMetadata with(someGeometry());
  FrameGeometryMetadata restored;
  Properties stored = roundTrip(with);
  restored.configure(&stored);
  EXPECT_TRUE(restored == with);

  // Configuring from the stored form of an empty component clears the geometry that was there
  // before.
  Properties empty = roundTrip(FrameGeometryMetadata());
  restored.configure(&empty);
  EXPECT_EQ(restored.frameGeometry(), nullptr);

  restored.setFrameGeometry(*someGeometry());
  // A null properties pointer leaves the current geometry in place.
  restored.configure(nullptr);
  EXPECT_NE(restored.frameGeometry(), nullptr);
}

TEST(FrameGeometryMetadata, UnknownGeometryKindIsLoggedAndIgnored) {
  FrameGeometryMetadata m(someGeometry());
  Properties p;
  // The type "hexagon" is not a known geometry kind, so configure must report an error and keep
  // m's geometry.
  p.addSubProperties("geometry")->setParam("type", std::string("hexagon"));
  Log::Capture log;
  m.configure(&p);
  EXPECT_TRUE(log.contains(Log::Error, "Unknown frame geometry type hexagon during configure", "FrameGeometryMetadata"));
  EXPECT_TRUE(m == FrameGeometryMetadata(someGeometry()));
}

TEST(UltrasoundMetadata, DefaultIsScanConvertedAndRoundTrips) {
  UltrasoundMetadata m;
  EXPECT_TRUE(m.isScanConverted());
  EXPECT_EQ(m.id(), "UltrasoundMetadata");

  m.setImagingMode(UltrasoundMetadata::ChannelDataImaging);
  m.setScanConverted(false);
  m.setDepthRange(0, 42.5);
  m.setFocalDepth(20);
  m.setNumScanlines(255);
  m.setSamplesPerScanline(78);
  m.setTransmitFrequency(2e6);
  m.setSpeedOfSound(1.5e6);
  EXPECT_FALSE(m == UltrasoundMetadata());

  UltrasoundMetadata restored;
  Properties stored = roundTrip(m);
  restored.configure(&stored);
  EXPECT_TRUE(restored == m);

  Properties partial;
  // Only numScanlines is given, so samplesPerScanline keeps the 78 set by the earlier configure.
  partial.setParam("numScanlines", 7);
  restored.configure(&partial);
  EXPECT_EQ(restored.numScanlines(), 7);
  EXPECT_EQ(restored.samplesPerScanline(), 78);
}

}  // namespace
}  // namespace Valdoran::US
