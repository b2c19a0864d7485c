/*
 * Holds acquisition parameters of ultrasound images as a data component. Equality compares field
 * by field, and the stored form has one parameter per field, read and written under the same
 * names.
 */
#include "UltrasoundMetadata.h"

#include "host/core/Properties.h"

namespace Valdoran::US {

bool UltrasoundMetadata::operator==(UltrasoundMetadata const& other) const {
  // Every field, the floating-point ones included, must match exactly, so values that differ only
  // by rounding compare unequal.
  return m_imagingMode == other.m_imagingMode && m_scanConverted == other.m_scanConverted &&
         m_depthRange == other.m_depthRange && m_focalDepth == other.m_focalDepth &&
         m_numScanlines == other.m_numScanlines && m_samplesPerScanline == other.m_samplesPerScanline &&
         m_transmitFrequency == other.m_transmitFrequency && m_speedOfSound == other.m_speedOfSound;
}

void UltrasoundMetadata::configure(Properties const* p) {
  if (!p) return;
  // configure reads only the names present in the block, so a partial block updates only the
  // fields it gives.
  p->param("imagingMode", m_imagingMode);
  p->param("scanConverted", m_scanConverted);
  p->param("depthRange", m_depthRange);
  p->param("focalDepth", m_focalDepth);
  p->param("numScanlines", m_numScanlines);
  p->param("samplesPerScanline", m_samplesPerScanline);
  p->param("transmitFrequency", m_transmitFrequency);
  p->param("speedOfSound", m_speedOfSound);
}

void UltrasoundMetadata::configuration(Properties* p) const {
  // Null properties do nothing; otherwise every field is written, including those still at their
  // defaults.
  if (!p) return;
  p->setParam("imagingMode", m_imagingMode);
  p->setParam("scanConverted", m_scanConverted);
  p->setParam("depthRange", m_depthRange);
  p->setParam("focalDepth", m_focalDepth);
  p->setParam("numScanlines", m_numScanlines);
  p->setParam("samplesPerScanline", m_samplesPerScanline);
  p->setParam("transmitFrequency", m_transmitFrequency);
  p->setParam("speedOfSound", m_speedOfSound);
}

}  // namespace Valdoran::US
