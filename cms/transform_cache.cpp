/*
 * Hands out colour transforms and keeps each one built, so that a later request with the same
 * profile digests, intent and proofing settings gets the same object. A request first settles its
 * intents, then picks a direct, chained or link-only conversion, and goes through one
 * lookup-or-build step. Proofing transforms can also be made in separate steps: take a key, build
 * from it, then add the result under that key. The pointers returned belong to the cache entries
 * and must not be used after a flush.
 */
#include "cms/transform_cache.h"

#include <cstdio>

#include "base/error.h"
#include "base/info_output.h"
#include "cms/transform.h"

namespace {
// Absolute colorimetric: a proof shows the paper white as it is.
constexpr int kDefaultProofIntent = 4;
}  // namespace

CMSTransformCache::CMSTransformCache(ProfileManager* manager) : manager(manager) {}

CMSTransformCache::~CMSTransformCache() = default;

void CMSTransformCache::Flush() { entries.clear(); }

// An intent of -1 means the RenderingIntent setting, and a setting of -1 means 0, perceptual.
// Callers resolve before building a key, so with the setting at 2, requests for -1 and for 2 share
// one entry.
int CMSTransformCache::ResolveIntent(int intent) const {
  if (intent != -1) return intent;
  const int configured = manager->GetInt("RenderingIntent");
  return configured == -1 ? 0 : configured;
}

const CMSTransformCache::Entry* CMSTransformCache::Find(const MD5Digest& source, const MD5Digest& dest,
                                                       int intent, bool proof, const ProofKey& proofkey) const {
  // Unkeyed entries are rejected before their digests are compared, because those are only
  // default-constructed fillers.
  for (const Entry& entry : entries)
    if (entry.keyed && entry.sourcedigest == source && entry.destdigest == dest && entry.intent == intent &&
        entry.proof == proof && entry.proofkey == proofkey)
      return &entry;
  return nullptr;
}

template <class Make>
CMSTransform* CMSTransformCache::FindOrAdd(const MD5Digest* source, const MD5Digest* dest,
                                           int intent, bool proof, Make&& make,
                                           const ProofKey& proofkey) {
  // Without both digests there is nothing to compare, so the transform is built on each call and
  // its entry merely keeps it alive until the next flush.
  const bool keyed = source && dest;
  if (keyed)
    if (const Entry* entry = Find(*source, *dest, intent, proof, proofkey)) return entry->transform.get();
  // Built before the entry is added: if construction throws, the cache is unchanged.
  std::unique_ptr<CMSTransform> transform = make();
  CMSTransform* result = transform.get();
  entries.push_back(Entry{std::move(transform), keyed, keyed ? *source : MD5Digest(),
                          keyed ? *dest : MD5Digest(), intent, proof, proofkey});
  return result;
}

// Returns the profile to put between a source and a devicelink. Null means the link can be applied
// directly: there is no source, no enabled default for its colour space, or the source is that
// default already.
std::unique_ptr<CMSProfile> CMSTransformCache::ChainProfile(CMSProfile* source) const {
  if (!source) return nullptr;
  std::unique_ptr<CMSProfile> fallback = manager->OpenDefaultProfile(source->GetColourSpace());
  if (fallback && *fallback == *source) return nullptr;
  return fallback;
}

CMSTransform* CMSTransformCache::GetTransform(CMSProfile* dest, CMSProfile* source, int intent) {
  if (!dest) return nullptr;
  intent = ResolveIntent(intent);
  if (!dest->IsDeviceLink()) {
    if (!source) return nullptr;
    // Null here tells the caller to leave the pixels as they are.
    if (*source == *dest) {
      Info() << "Source and target profiles are identical - no need to transform" << std::endl;
      return nullptr;
    }
    return FindOrAdd(source->GetDigest(), dest->GetDigest(), intent, false,
                     [&] { return std::make_unique<CMSTransform>(source, dest, intent); }, ProofKey{});
  }
  // A devicelink expects images in the default profile of their colour space.
  if (std::unique_ptr<CMSProfile> fallback = ChainProfile(source)) {
    // The default profile dies at the end of this block, which is fine because transforms read
    // profiles only while being constructed.
    return FindOrAdd(source->GetDigest(), dest->GetDigest(), intent, false, [&] {
      return std::make_unique<CMSTransform>(std::vector<CMSProfile*>{source, fallback.get(), dest}, intent);
    }, ProofKey{});
  }
  // The source plays no part here, so the link's digest fills both halves of the key and all such
  // requests share one entry.
  return FindOrAdd(dest->GetDigest(), dest->GetDigest(), intent, false,
                   [&] { return std::make_unique<CMSTransform>(dest, intent); }, ProofKey{});
}

namespace {

std::unique_ptr<CMSTransform> MakeProof(CMSProfile* dest, CMSProfile* source, CMSProfile* proof, int intent,
                                        int proofintent, const std::optional<GamutAlarm>& alarm) {
  if (alarm) return std::make_unique<CMSGamutWarningTransform>(source, dest, proof, intent, proofintent, *alarm);
  return std::make_unique<CMSProofingTransform>(source, dest, proof, intent, proofintent);
}

}  // namespace

CMSTransform* CMSTransformCache::GetProofingTransform(CMSProfile* dest, CMSProfile* source,
                                                      CMSProfile* proof, int intent,
                                                      int proofintent,
                                                      const std::optional<GamutAlarm>& alarm) {
  if (!dest) return nullptr;
  if (!proof) throw VL_Error("No Proof profile provided!");
  intent = ResolveIntent(intent);
  if (proofintent == -1) proofintent = kDefaultProofIntent;
  if (!dest->IsDeviceLink()) {
    // Equal source and destination are not short-circuited as in GetTransform, since the simulated
    // proof can still change the colours.
    if (!source) return nullptr;
    // A proofing profile without a digest makes an entry no lookup finds.
    const MD5Digest* proofdigest = proof->GetDigest();
    return FindOrAdd(
        source->GetDigest(), proofdigest ? dest->GetDigest() : nullptr, intent, true,
        [&] { return MakeProof(dest, source, proof, intent, proofintent, alarm); },
        ProofKey{proofdigest ? *proofdigest : MD5Digest(), proofintent, alarm});
  }
  // The chain through the default profile is not soft-proofed: a devicelink
  // already renders for its own device.
  if (std::unique_ptr<CMSProfile> fallback = ChainProfile(source)) {
    // The proof profile, its intent and the alarm do not affect this chain, so the proof key stays
    // at its defaults. The proof flag still separates it from GetTransform's entry for the same
    // pair.
    return FindOrAdd(source->GetDigest(), dest->GetDigest(), intent, true, [&] {
      return std::make_unique<CMSTransform>(std::vector<CMSProfile*>{source, fallback.get(), dest}, intent);
    }, ProofKey{});
  }
  return FindOrAdd(dest->GetDigest(), dest->GetDigest(), intent, true, [&] {
    return std::make_unique<CMSProofingTransform>(dest, proof, intent, proofintent);
  }, ProofKey{});
}

// The key matches what GetProofingTransform stores, with both intents already resolved.
// Devicelinks and profiles without a digest give no key.
std::optional<CMSTransformCache::ProofingKey> CMSTransformCache::FindProofingKey(
    CMSProfile* dest, CMSProfile* source, CMSProfile* proof, int intent, int proofintent,
    const std::optional<GamutAlarm>& alarm) const {
  if (!dest || !source || !proof || dest->IsDeviceLink()) return std::nullopt;
  if (!dest->GetDigest() || !source->GetDigest() || !proof->GetDigest()) return std::nullopt;
  return ProofingKey{*source->GetDigest(), *dest->GetDigest(), *proof->GetDigest(), ResolveIntent(intent),
                     proofintent == -1 ? kDefaultProofIntent : proofintent, alarm};
}

// Leaves the entries alone; `key` supplies the intents and alarm, so it must come from these same
// three profiles.
std::unique_ptr<CMSTransform> CMSTransformCache::MakeProofingTransform(CMSProfile* dest, CMSProfile* source,
                                                                       CMSProfile* proof,
                                                                       const ProofingKey& key) {
  return MakeProof(dest, source, proof, key.intent, key.proofintent, key.alarm);
}

bool CMSTransformCache::HasProofingTransform(const ProofingKey& key) const {
  return Find(key.sourcedigest, key.destdigest, key.intent, true,
              ProofKey{key.proofdigest, key.proofintent, key.alarm}) != nullptr;
}

void CMSTransformCache::AddProofingTransform(const ProofingKey& key, std::unique_ptr<CMSTransform> transform) {
  // An entry already present wins and the new transform is discarded, so pointers handed out
  // earlier stay valid.
  if (!transform || HasProofingTransform(key)) return;
  entries.push_back(Entry{std::move(transform), true, key.sourcedigest, key.destdigest, key.intent, true,
                          ProofKey{key.proofdigest, key.proofintent, key.alarm}});
}
