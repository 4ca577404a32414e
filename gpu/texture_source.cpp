// Texture sources: plane copies of decoded frames and imports of shared textures.
#include "gpu/texture_source.h"

#include <unistd.h>

#include "gpu/shared_texture.h"

using gpu::GpuImage;
using gpu::ImageSpec;
using gpu::ImageTransition;
using gpu::RecordCopy;
using gpu::RecordTransition;

namespace {

constexpr VkImageUsageFlags kCopyUsage =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

}  // namespace

TextureSource::TextureSource(unsigned index, const gpu::GpuDevice* device,
                             gpu::CommandContext* context)
    : device_(device), context_(context), index_(index) {}

TextureSource::~TextureSource() { ReleaseViews(); }

void TextureSource::ReleaseViews() {
  copy_[0].Release();
  copy_[1].Release();
  opened_[1].Release();
  opened_[0].Release();
}

VkResult TextureSource::EnsureCopy(VkFormat luma, VkFormat chroma, unsigned width,
                                   unsigned height) {
  if (copy_[0].valid()) {
    const ImageSpec& spec = copy_[0].spec();
    if (spec.width != width || spec.height != height || spec.format != luma ||
        copy_[1].spec().format != chroma) {
      copy_[0].Release();
      copy_[1].Release();
    }
  }
  if (!copy_[0].valid() || !copy_[1].valid()) {
    ImageSpec spec;
    spec.format = luma;
    spec.width = width;
    spec.height = height;
    spec.usage = kCopyUsage;
    VkResult result = copy_[0].Create(device_, spec);
    if (result != VK_SUCCESS) return result;
    // Odd sizes round the chroma plane up, or the last column and row would lose their colour.
    spec.format = chroma;
    spec.width = (width + 1) / 2;
    spec.height = (height + 1) / 2;
    result = copy_[1].Create(device_, spec);
    if (result != VK_SUCCESS) {
      copy_[0].Release();
      return result;
    }
  }
  // The views take the planes' own formats, 8 or 16 bits alike.
  if (copy_[0].view() == VK_NULL_HANDLE) copy_[0].CreateView(luma);
  if (copy_[1].view() == VK_NULL_HANDLE) copy_[1].CreateView(chroma);
  if (!vertex_buffer_.valid()) CreateQuad(-1, 1, 1, -1, 0);
  return VK_SUCCESS;
}

VkResult TextureSource::CopyPlanes(const FramePlanes& texture, unsigned x, unsigned y,
                                   unsigned width, unsigned height) {
  if (x + width > texture.width || y + height > texture.height) {
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  const gpu::VulkanFunctions& vk = device_->vk();
  VkCommandBuffer commands = context_->Begin();
  if (commands == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
  AVVkFrame* frame = texture.vk_frame;
  const VkOffset2D offsets[2] = {{static_cast<int32_t>(x), static_cast<int32_t>(y)},
                                 {static_cast<int32_t>(x / 2), static_cast<int32_t>(y / 2)}};
  const uint32_t widths[2] = {width, (width + 1) / 2};
  const uint32_t heights[2] = {height, (height + 1) / 2};
  for (int i = 0; i < 2; ++i) {
    ImageTransition from;
    from.image = texture.image[i];
    from.from = frame != nullptr ? frame->layout[i] : texture.layout[i];
    from.to = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    from.src_access = frame != nullptr ? frame->access[i] : 0;
    from.dst_access = VK_ACCESS_TRANSFER_READ_BIT;
    const bool foreign = frame == nullptr && texture.src_family != VK_QUEUE_FAMILY_IGNORED;
    if (foreign) {
      from.src_family = texture.src_family;
      from.dst_family = device_->queue_family();
    }
    RecordTransition(vk, commands, from);
    RecordTransition(vk, commands,
                     {copy_[i].image(), VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT});
    RecordCopy(vk, commands, texture.image[i], offsets[i], copy_[i].image(), widths[i], heights[i]);
    if (foreign) {
      // Given back as it came, so that its owner may decode into it again.
      RecordTransition(
          vk, commands,
          {texture.image[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture.layout[i],
           VK_ACCESS_TRANSFER_READ_BIT, 0, device_->queue_family(), texture.src_family});
    }
    RecordTransition(vk, commands,
                     {copy_[i].image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_SHADER_READ_BIT});
    if (frame != nullptr) {
      // The decoder's (or the upload's) work on the frame must be done before the copy reads it.
      context_->Wait(frame->sem[i], frame->sem_value[i]);
      context_->Signal(frame->sem[i], frame->sem_value[i] + 1);
    }
  }
  const VkResult result = context_->Submit();
  if (result != VK_SUCCESS) return result;
  for (int i = 0; i < 2; ++i) {
    copy_[i].set_layout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (frame != nullptr) {
      frame->layout[i] = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
      frame->access[i] = VK_ACCESS_TRANSFER_READ_BIT;
      ++frame->sem_value[i];
    }
  }
  return VK_SUCCESS;
}

VkResult TextureSource::SetTexture(const FramePlanes& texture, unsigned colorspace,
                                   unsigned range) {
  return SetTextureRegion(texture, colorspace, range, 0, 0, texture.width, texture.height);
}

VkResult TextureSource::SetTextureRegion(const FramePlanes& texture, unsigned colorspace,
                                         unsigned range, unsigned x, unsigned y, unsigned width,
                                         unsigned height) {
  if (kind_ != TEXTURE_SOURCE_NV12_COPY) ReleaseViews();
  kind_ = TEXTURE_SOURCE_NV12_COPY;
  colorspace_ = colorspace;
  range_ = range;
  VkResult result = EnsureCopy(texture.format[0], texture.format[1], width, height);
  if (result != VK_SUCCESS) return result;
  result = CopyPlanes(texture, x, y, width, height);
  // A copy that never ran holds nothing to draw.
  if (result != VK_SUCCESS) ReleaseViews();
  return result;
}

int TextureSource::OpenSharedHandle(int handle, bool /*keyed_mutex*/) {
  gpu::SharedTextureInfo info;
  const bool listed = handle > 0 && gpu::FindSharedTexture(handle, &info);
  // A texture made after the last one was released can come back under its fd number: the
  // generation tells them apart. A copy of a decoded frame in between released the opened
  // texture, and then the same handle must be opened again too.
  if (handle != opened_handle_ || !listed || info.desc.generation != opened_generation_ ||
      !opened_[0].valid()) {
    ReleaseViews();
    opened_handle_ = 0;
    opened_generation_ = 0;
  }
  if (opened_handle_ != 0) return 0;
  // 0 is stdin here, and a negative number is no descriptor at all.
  if (!listed) return -2;
  // Opaque memory means something only to the same device and driver.
  if (!device_->SameDevice(info.desc.device_uuid, info.desc.driver_uuid)) return -2;
  const int fd = dup(handle);  // the import takes the fd it is given
  if (fd < 0) return -2;
  const ImageSpec shared = gpu::SharedTextureSpec(info);
  ImageSpec planes[2];
  const bool two_planes = gpu::TwoPlaneSpecs(shared, planes);
  const VkResult imported =
      two_planes ? GpuImage::ImportPlanes(device_, planes, fd, info.desc.allocation_size,
                                          info.desc.memory_type_index, opened_)
                 : opened_[0].Import(device_, shared, fd, info.desc.allocation_size,
                                     info.desc.memory_type_index);
  if (imported != VK_SUCCESS) return -2;
  format_ = static_cast<VkFormat>(info.desc.format);
  kind_ = TEXTURE_SOURCE_SHARED;
  bool ok = false;
  if (two_planes) {
    // Copied plane by plane into a local copy like a decoded frame's, with its two views.
    ok = EnsureCopy(planes[0].format, planes[1].format, info.width, info.height) == VK_SUCCESS &&
         copy_[1].view() != VK_NULL_HANDLE;
  } else {
    ImageSpec spec;
    spec.format = format_;
    spec.width = info.width;
    spec.height = info.height;
    spec.usage = kCopyUsage;
    ok = copy_[0].Create(device_, spec) == VK_SUCCESS && copy_[0].CreateView(format_) == VK_SUCCESS;
    if (ok && !vertex_buffer_.valid()) CreateQuad(-1, 1, 1, -1, 0);
  }
  if (!ok) {
    ReleaseViews();
    return -1;
  }
  opened_handle_ = handle;
  opened_generation_ = info.desc.generation;
  return 0;
}

int TextureSource::CopySharedTexture() {
  if (!copy_[0].valid() || !opened_[0].valid()) return -1;
  const int planes = opened_[1].valid() ? 2 : 1;
  if (planes == 2 && !copy_[1].valid()) return -1;
  const gpu::VulkanFunctions& vk = device_->vk();
  VkCommandBuffer commands = context_->Begin();
  if (commands == VK_NULL_HANDLE) return -1;
  const uint32_t family = device_->queue_family();
  for (int i = 0; i < planes; ++i) {
    // The exporter hands the texture over to the external queue family in GENERAL layout; take
    // it, copy it, and hand it back the same way.
    RecordTransition(
        vk, commands,
        {opened_[i].image(), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0,
         VK_ACCESS_TRANSFER_READ_BIT, VK_QUEUE_FAMILY_EXTERNAL, family});
    RecordTransition(vk, commands,
                     {copy_[i].image(), VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT});
    RecordCopy(vk, commands, opened_[i].image(), {0, 0}, copy_[i].image(), copy_[i].spec().width,
               copy_[i].spec().height);
    RecordTransition(vk, commands,
                     {copy_[i].image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_SHADER_READ_BIT});
    RecordTransition(
        vk, commands,
        {opened_[i].image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
         VK_ACCESS_TRANSFER_READ_BIT, 0, family, VK_QUEUE_FAMILY_EXTERNAL});
  }
  if (context_->Submit() != VK_SUCCESS) return -1;
  for (int i = 0; i < planes; ++i) copy_[i].set_layout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  return 0;
}

void TextureSource::CreateQuad(float left, float top, float right, float bottom, float z) {
  // Two triangles over the viewport, texture coordinate (0, 0) at the top-left corner.
  const float vertices[6][5] = {
      {left, bottom, z, 0, 1},  {left, top, z, 0, 0}, {right, bottom, z, 1, 1},
      {right, bottom, z, 1, 1}, {left, top, z, 0, 0}, {right, top, z, 1, 0},
  };
  vertex_buffer_.Release();
  if (vertex_buffer_.Create(device_, sizeof(vertices), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ==
      VK_SUCCESS) {
    memcpy(vertex_buffer_.data(), vertices, sizeof(vertices));
  }
}
