#pragma once
// Colour transforms built once and kept for reuse, keyed by the digests of the
// profiles involved, so that the same profile opened twice (or two files
// holding the same data) leads to the same transform.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "cms/profile.h"
#include "cms/profile_manager.h"

#include "cms/transform.h"

class CMSTransformCache {
public:
  // `manager` is not owned and must outlive the cache; it supplies the
  // default intent (RenderingIntent) and the default profiles.
  explicit CMSTransformCache(ProfileManager* manager);
  ~CMSTransformCache();
  CMSTransformCache(const CMSTransformCache&) = delete;
  CMSTransformCache& operator=(const CMSTransformCache&) = delete;

  // Every transform returned belongs to the cache and stays valid until Flush
  // or the cache's destruction. nullptr means none is needed or none can be
  // made. Profiles passed in stay the caller's; none is kept. Intent -1 is
  // the manager's RenderingIntent; proofing intent -1 is absolute colorimetric.
  // Throws the VL_Errors of the profiles and transforms, and
  // "Image colourspace not yet handled..." for a devicelink request whose
  // source is not grey, RGB or CMYK.

  // `source` to `dest`. When `dest` is a devicelink and `source` differs from
  // the default profile of its colour space, the chain source, default
  // profile, devicelink; else the devicelink alone. Equal profiles: nullptr,
  // after saying so on stderr.
  CMSTransform* GetTransform(CMSProfile* dest, CMSProfile* source, int intent = -1);
  // `source` to `dest` as it would look on `proof`, with `alarm` marking what
  // `proof` cannot reproduce (see CMSProofingTransform); every argument is
  // part of the key. Throws VL_Error("No Proof profile provided!") for a null
  // `proof`.
  CMSTransform* GetProofingTransform(CMSProfile* dest, CMSProfile* source, CMSProfile* proof,
                                     int intent = -1, int proofintent = -1,
                                     const std::optional<GamutAlarm>& alarm = std::nullopt);
  // What a proofing transform is kept under: the digests of its profiles,
  // its intents resolved, its alarm.
  struct ProofingKey {
    MD5Digest sourcedigest, destdigest, proofdigest;
    int intent = 0, proofintent = 0;
    std::optional<GamutAlarm> alarm;
    bool operator==(const ProofingKey&) const = default;
  };
  // A proofing transform made away from the cache (on another thread, from
  // profiles of its own) and handed to it later. The key of
  // GetProofingTransform's arguments, as it would look the transform up;
  // nullopt where it would keep none under a key (a null or devicelink
  // `dest`, a null `source` or `proof`, a profile without a digest).
  std::optional<ProofingKey> FindProofingKey(CMSProfile* dest, CMSProfile* source, CMSProfile* proof,
                                             int intent = -1, int proofintent = -1,
                                             const std::optional<GamutAlarm>& alarm = std::nullopt) const;
  // The transform GetProofingTransform makes for `key`, from profiles with its
  // digests. Touches no cache, so any thread may call it with profiles no
  // other thread uses meanwhile. Throws as GetProofingTransform.
  static std::unique_ptr<CMSTransform> MakeProofingTransform(CMSProfile* dest, CMSProfile* source,
                                                             CMSProfile* proof, const ProofingKey& key);
  bool HasProofingTransform(const ProofingKey& key) const;
  // Keeps `transform` (MakeProofingTransform's for `key`), unless the cache
  // holds one for `key` already.
  void AddProofingTransform(const ProofingKey& key, std::unique_ptr<CMSTransform> transform);

  // Deletes every transform.
  void Flush();
  // The number of transforms held.
  std::size_t Size() const { return entries.size(); }

private:
  // What a proofing entry proofs into and how.
  struct ProofKey {
    MD5Digest digest;
    int intent = 0;
    std::optional<GamutAlarm> alarm;
    bool operator==(const ProofKey&) const = default;
  };
  struct Entry {
    std::unique_ptr<CMSTransform> transform;
    // Profiles without a digest give unkeyed entries, found by no lookup.
    bool keyed;
    MD5Digest sourcedigest;
    MD5Digest destdigest;
    int intent;
    bool proof;
    ProofKey proofkey;  // default for the others
  };
  const Entry* Find(const MD5Digest& source, const MD5Digest& dest, int intent, bool proof,
                    const ProofKey& proofkey) const;
  template <class Make>
  CMSTransform* FindOrAdd(const MD5Digest* source, const MD5Digest* dest, int intent, bool proof,
                          Make&& make, const ProofKey& proofkey);
  int ResolveIntent(int intent) const;
  // The default profile for a devicelink request when it differs from `source`.
  std::unique_ptr<CMSProfile> ChainProfile(CMSProfile* source) const;

  ProfileManager* manager;
  std::vector<Entry> entries;
};
