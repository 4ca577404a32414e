// The NVRender converter: pipeline objects made once, a render target and a ring of shared
// textures per output size, one draw and one copy per frame, each submitted and waited for.
#include "gpu/nv_render.h"

#include <cstring>

#include "gpu/shaders/kI420PixelShader.h"
#include "gpu/shaders/kNv12601FullPixelShader.h"
#include "gpu/shaders/kNv12601LimitedPixelShader.h"
#include "gpu/shaders/kNv12709FullPixelShader.h"
#include "gpu/shaders/kNv12709LimitedPixelShader.h"
#include "gpu/shaders/kQuadVertexShader.h"
#include "gpu/shaders/kRgbaPixelShader.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vulkan.h>
}

using gpu::ImageTransition;
using gpu::RecordTransition;

namespace {

// Compared with the source's stored colour space in SelectPipeline. This one value selects the
// BT.601 shaders; every other value, unspecified included, falls to the BT.709 ones.
constexpr unsigned kColorSpaceBt601 = 6;  // AVCOL_SPC_SMPTE170M
// The one range value that selects the full-range shaders; unspecified or limited input takes the
// limited ones.
constexpr unsigned kColorRangeFull = 2;   // AVCOL_RANGE_JPEG

// `size` counts bytes, not words, as Vulkan's codeSize does, so callers pass sizeof of the whole
// array. Failure comes back as a null handle, which the callers test before they go on.
VkShaderModule CreateShaderModule(const gpu::GpuDevice& device, const uint32_t* code, size_t size) {
  VkShaderModuleCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = size;
  info.pCode = code;
  VkShaderModule module = VK_NULL_HANDLE;
  if (device.vk().vkCreateShaderModule(device.device(), &info, nullptr, &module) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return module;
}

}  // namespace

// The constructor reports no failure: whatever could not be made stays null, and DrawSource tests
// for it before drawing. A `ring_size` of 0 becomes 1, because next_ indexes the ring and is
// advanced modulo its size.
NVRender::NVRender(std::unique_ptr<gpu::GpuDevice> device, VkFormat target_format,
                   unsigned ring_size)
    : device_(std::move(device)),
      context_(device_.get()),
      target_format_(target_format),
      ring_size_(ring_size < 1 ? 1 : ring_size) {
  // The slots start empty. EnsureTarget fills slot 0 for each new size and NextTexture fills the
  // others when their turn comes.
  ring_.textures.resize(ring_size_);
  // Has to come before the descriptor pool below, which needs the set layout made here.
  CreatePipelines();
  const gpu::VulkanFunctions& vk = device_->vk();
  const VkDevice dev = device_->device();
  // Independent of the pipelines, as the sampler, blend and constant objects are.
  VkSamplerCreateInfo sampler = {};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sampler.magFilter = VK_FILTER_LINEAR;
  sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.minLod = 0;
  sampler.maxLod = VK_LOD_CLAMP_NONE;
  if (vk.vkCreateSampler(dev, &sampler, nullptr, &sampler_) != VK_SUCCESS) {
    // After a failed create call the output handle has no defined value, so it is reset to null.
    // The destructor and DrawSource both decide by comparing with null.
    sampler_ = VK_NULL_HANDLE;
  }
  // Holds the rotation for the fragment shader; DrawSource writes it through the permanent
  // mapping, and binds all 16 bytes. If this fails, the buffer stays invalid and DrawSource skips
  // the draw.
  rotate_buffer_.Create(device_.get(), 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  // Depends on the set layout alone, so the set is still made when a later step of
  // CreatePipelines, such as one shader, has failed.
  if (set_layout_ != VK_NULL_HANDLE) {
    // Exactly what one set of the layout in CreatePipelines takes: one uniform buffer, one sampler
    // and three sampled images. A binding added there must be counted here too.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                          {VK_DESCRIPTOR_TYPE_SAMPLER, 1},
                                          {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3}};
    VkDescriptorPoolCreateInfo pool = {};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // One set serves every frame and source, rewritten before each draw. That works because each
    // submission is waited for, so no pending commands still read the set.
    pool.maxSets = 1;
    pool.poolSizeCount = 3;
    pool.pPoolSizes = sizes;
    if (vk.vkCreateDescriptorPool(dev, &pool, nullptr, &descriptor_pool_) == VK_SUCCESS) {
      VkDescriptorSetAllocateInfo allocate = {};
      allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      allocate.descriptorPool = descriptor_pool_;
      allocate.descriptorSetCount = 1;
      allocate.pSetLayouts = &set_layout_;
      if (vk.vkAllocateDescriptorSets(dev, &allocate, &descriptor_set_) != VK_SUCCESS) {
        descriptor_set_ = VK_NULL_HANDLE;
      }
    } else {
      descriptor_pool_ = VK_NULL_HANDLE;
    }
  }
}

// Each object only while every one before it succeeded: the first failure leaves the rest null.
void NVRender::CreatePipelines() {
  // The steps follow their dependencies: the pipelines need the render pass, the pipeline layout
  // and the vertex shader, and the pipeline layout needs the set layout.
  const gpu::VulkanFunctions& vk = device_->vk();
  const VkDevice dev = device_->device();
  VkAttachmentDescription attachment = {};
  attachment.format = target_format_;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;  // the clear comes before, in its own pass
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Initial and final layout are the same, so the pass itself changes no layout. DrawSource must
  // bring the target into this layout before the pass and take it out afterwards with its own
  // barriers.
  attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAttachmentReference reference = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkRenderPassCreateInfo pass = {};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  pass.attachmentCount = 1;
  pass.pAttachments = &attachment;
  pass.subpassCount = 1;
  pass.pSubpasses = &subpass;
  if (vk.vkCreateRenderPass(dev, &pass, nullptr, &render_pass_) != VK_SUCCESS) {
    render_pass_ = VK_NULL_HANDLE;
    return;
  }
  // RotateConstants, samLinear, then the textures t0..t2.
  VkDescriptorSetLayoutBinding bindings[5] = {};
  // Binding numbers equal the indices that DrawSource writes: 0 the constants, 1 the sampler, 2 to
  // 4 the textures. They are visible to the fragment stage only, so a vertex shader that reads a
  // descriptor would need stageFlags widened.
  for (uint32_t i = 0; i < 5; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = i == 0   ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                 : i == 1 ? VK_DESCRIPTOR_TYPE_SAMPLER
                                          : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo set = {};
  set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set.bindingCount = 5;
  set.pBindings = bindings;
  if (vk.vkCreateDescriptorSetLayout(dev, &set, nullptr, &set_layout_) != VK_SUCCESS) {
    set_layout_ = VK_NULL_HANDLE;
    return;
  }
  VkPipelineLayoutCreateInfo layout = {};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &set_layout_;
  if (vk.vkCreatePipelineLayout(dev, &layout, nullptr, &pipeline_layout_) != VK_SUCCESS) {
    pipeline_layout_ = VK_NULL_HANDLE;
    return;
  }
  // Shared by all six pipelines and kept until the destructor, unlike the fragment modules, which
  // CreatePipeline drops as soon as their pipeline is made.
  vertex_shader_ = CreateShaderModule(*device_, kQuadVertexShader, sizeof(kQuadVertexShader));
  if (vertex_shader_ == VK_NULL_HANDLE) return;
  // Each row pairs the member that receives a pipeline with its shader code. Order matters only on
  // failure: if the third row fails, the RGBA and I420 pipelines still work and all four NV12
  // members stay null.
  struct {
    VkPipeline* pipeline;
    const uint32_t* code;
    size_t size;
  } const shaders[] = {
      {&ps_rgba_, kRgbaPixelShader, sizeof(kRgbaPixelShader)},
      {&ps_i420_, kI420PixelShader, sizeof(kI420PixelShader)},
      {&ps_nv12_601_limited_, kNv12601LimitedPixelShader, sizeof(kNv12601LimitedPixelShader)},
      {&ps_nv12_601_full_, kNv12601FullPixelShader, sizeof(kNv12601FullPixelShader)},
      {&ps_nv12_709_limited_, kNv12709LimitedPixelShader, sizeof(kNv12709LimitedPixelShader)},
      {&ps_nv12_709_full_, kNv12709FullPixelShader, sizeof(kNv12709FullPixelShader)},
  };
  for (const auto& shader : shaders) {
    *shader.pipeline = CreatePipeline(shader.code, shader.size);
    if (*shader.pipeline == VK_NULL_HANDLE) return;
  }
}

// Makes a pipeline that differs from the others only in its fragment shader. vertex_shader_,
// pipeline_layout_ and render_pass_ must exist already, which the early returns in CreatePipelines
// ensure.
VkPipeline NVRender::CreatePipeline(const uint32_t* code, size_t size) {
  const gpu::VulkanFunctions& vk = device_->vk();
  VkShaderModule fragment = CreateShaderModule(*device_, code, size);
  if (fragment == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  VkPipelineShaderStageCreateInfo stages[2] = {};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex_shader_;
  stages[0].pName = "main";
  // Copies the structure type and the entry point name; only the stage and the module differ.
  stages[1] = stages[0];
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;
  // x, y, z then u, v: 20 bytes a vertex.
  const VkVertexInputBindingDescription binding = {0, 20, VK_VERTEX_INPUT_RATE_VERTEX};
  // The position takes three 4-byte floats at offset 0, so the texture coordinates start at 12 and
  // end at 12 + 8 = 20, the stride. The source's vertex buffer must use this same layout.
  const VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32_SFLOAT, 12}};
  VkPipelineVertexInputStateCreateInfo input = {};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 2;
  input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly = {};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport = {};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are given, without pointers, since both states are dynamic. This keeps the
  // pipelines independent of the output size, but each command buffer must set viewport and
  // scissor before it draws.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster = {};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // The flipped viewport reverses the winding; both triangles are drawn either way.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo multisample = {};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Alpha blending over the opaque black clear: a half-transparent source pixel is halved.
  VkPipelineColorBlendAttachmentState blend = {};
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Alpha is added rather than weighted. Over the clear's alpha of 1, a source alpha of 0.5 gives
  // 1.5, which a normalized target clamps to 1, so the output stays opaque.
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending = {};
  blending.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic = {};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkGraphicsPipelineCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamic;
  info.layout = pipeline_layout_;
  info.renderPass = render_pass_;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vk.vkCreateGraphicsPipelines(device_->device(), VK_NULL_HANDLE, 1, &info, nullptr,
                                   &pipeline) != VK_SUCCESS) {
    pipeline = VK_NULL_HANDLE;
  }
  // A pipeline does not need its shader modules once it is created, so the fragment module goes
  // here on success and on failure alike.
  vk.vkDestroyShaderModule(device_->device(), fragment, nullptr);
  return pipeline;
}

// Nothing waits for the device to go idle, because CommandContext::Submit has already waited for
// each submission. What remains is order: objects that use others go first, and all of them go
// while device_ is still alive.
NVRender::~NVRender() {
  // The sources hold raw pointers to the device and to context_, so they are destroyed here,
  // before either member is.
  sources_.clear();  // in index order
  drm_import_.reset();
  ring_.textures.clear();
  retired_.clear();
  const gpu::VulkanFunctions& vk = device_->vk();
  const VkDevice dev = device_->device();
  // Before the render target's release, which destroys the view that the framebuffer refers to.
  if (framebuffer_ != VK_NULL_HANDLE) vk.vkDestroyFramebuffer(dev, framebuffer_, nullptr);
  render_target_.Release();
  rotate_buffer_.Release();
  for (VkPipeline pipeline : {ps_rgba_, ps_i420_, ps_nv12_601_limited_, ps_nv12_601_full_,
                              ps_nv12_709_limited_, ps_nv12_709_full_}) {
    if (pipeline != VK_NULL_HANDLE) vk.vkDestroyPipeline(dev, pipeline, nullptr);
  }
  if (vertex_shader_ != VK_NULL_HANDLE) vk.vkDestroyShaderModule(dev, vertex_shader_, nullptr);
  // Destroying the pool also frees descriptor_set_, so the set has no call of its own.
  if (descriptor_pool_ != VK_NULL_HANDLE)
    vk.vkDestroyDescriptorPool(dev, descriptor_pool_, nullptr);
  if (sampler_ != VK_NULL_HANDLE) vk.vkDestroySampler(dev, sampler_, nullptr);
  if (pipeline_layout_ != VK_NULL_HANDLE)
    vk.vkDestroyPipelineLayout(dev, pipeline_layout_, nullptr);
  if (set_layout_ != VK_NULL_HANDLE) vk.vkDestroyDescriptorSetLayout(dev, set_layout_, nullptr);
  if (render_pass_ != VK_NULL_HANDLE) vk.vkDestroyRenderPass(dev, render_pass_, nullptr);
}

// Moves the current textures to retired_ and starts an empty ring with no current texture, so
// GetSharedHandle gives 0 until the next successful draw. The textures themselves do not move in
// memory, so a description pointer handed out earlier stays valid until their ring is erased.
void NVRender::RetireRing() {
  bool any = false;
  for (const auto& texture : ring_.textures) any = any || texture != nullptr;
  // A ring with no textures, as before the first frame, is just replaced; it would otherwise
  // occupy retired_ for nothing.
  if (any) {
    // Counted down by DrawSource, once for each texture handed over. With a ring of 3, the old
    // textures are freed at the end of the third successful draw after the resize, and the first
    // frame of the new size counts as one of them.
    ring_.frames_left = ring_size_;
    retired_.push_back(std::move(ring_));
  }
  ring_ = Ring();
  // The fresh Ring has no slots, and next_ = 0 must index an existing one.
  ring_.textures.resize(ring_size_);
  current_ = -1;
  next_ = 0;
}

// Makes the render target, its framebuffer and the first shared texture for an output size. It
// does nothing when the size is unchanged, so in a steady stream the cost is one comparison per
// frame.
VkResult NVRender::EnsureTarget(unsigned width, unsigned height) {
  if (render_target_.valid() && render_target_.spec().width == width &&
      render_target_.spec().height == height) {
    return VK_SUCCESS;
  }
  const gpu::VulkanFunctions& vk = device_->vk();
  // The framebuffer refers to the target's view, so it goes before the target is released. Both
  // can go at once, since no submitted commands are still running.
  if (framebuffer_ != VK_NULL_HANDLE) {
    vk.vkDestroyFramebuffer(device_->device(), framebuffer_, nullptr);
    framebuffer_ = VK_NULL_HANDLE;
  }
  render_target_.Release();
  gpu::ImageSpec spec;
  spec.format = target_format_;
  spec.width = width;
  spec.height = height;
  // The three uses of a frame in order of the flags: the draw into it, the copy out to the shared
  // texture, and ClearTarget's transfer clear.
  spec.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VkResult result = render_target_.Create(device_.get(), spec);
  // The old textures stay listed until frames that name them are gone, so a new one never takes
  // an fd number that a host may still hold.
  RetireRing();
  // Tested only after the ring was retired, so a failed resize leaves no current texture of the
  // old size to be taken for the new picture.
  if (result != VK_SUCCESS) return result;
  // The view and framebuffer do not count in the result, as the target's view did not.
  if (render_target_.CreateView(target_format_) == VK_SUCCESS && render_pass_ != VK_NULL_HANDLE) {
    VkImageView view = render_target_.view();
    VkFramebufferCreateInfo framebuffer = {};
    framebuffer.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebuffer.renderPass = render_pass_;
    framebuffer.attachmentCount = 1;
    framebuffer.pAttachments = &view;
    framebuffer.width = width;
    framebuffer.height = height;
    framebuffer.layers = 1;
    if (vk.vkCreateFramebuffer(device_->device(), &framebuffer, nullptr, &framebuffer_) !=
        VK_SUCCESS) {
      framebuffer_ = VK_NULL_HANDLE;
    }
  }
  // Made here so that a texture that cannot be shared shows up in this result. If it fails, slot 0
  // stays empty and NextTexture tries again at the draw.
  auto first = std::make_unique<gpu::SharedTexture>();
  result = first->Create(device_.get(), target_format_, width, height);
  if (result != VK_SUCCESS) return result;
  // Handed out only once a draw has written it: until then it holds no picture at all.
  ring_.textures[0] = std::move(first);
  return VK_SUCCESS;
}

// Fills the target with opaque black in a submission of its own. The render pass loads what is
// already there, so without this the draw would blend over the previous frame.
void NVRender::ClearTarget() {
  if (!render_target_.valid()) return;
  const gpu::VulkanFunctions& vk = device_->vk();
  VkCommandBuffer commands = context_.Begin();
  if (commands == VK_NULL_HANDLE) return;
  // The old layout is given as undefined because the clear overwrites every pixel; Vulkan may then
  // discard the old contents, and no earlier access has to be named.
  RecordTransition(vk, commands,
                   {render_target_.image(), VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT});
  const VkClearColorValue black = {{0.0f, 0.0f, 0.0f, 1.0f}};
  const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdClearColorImage(commands, render_target_.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          &black, 1, &range);
  // The tracked layout changes only when the commands really ran. DrawSource uses it as the old
  // layout of its first barrier, so it must match the state of the image.
  if (context_.Submit() == VK_SUCCESS) {
    render_target_.set_layout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  }
}

// Gives the size of the frame's pool, that is of the allocated surface with its alignment padding,
// not of the visible picture in AVFrame's width and height. Without a frames context both are 0,
// which NVRenderFrame takes as no padding known.
void NVRender::GetTextureSize(const AVFrame* texture, unsigned* width, unsigned* height) {
  *width = 0;
  *height = 0;
  if (texture == nullptr || texture->hw_frames_ctx == nullptr) return;
  const auto* frames = reinterpret_cast<const AVHWFramesContext*>(texture->hw_frames_ctx->data);
  *width = frames->width > 0 ? static_cast<unsigned>(frames->width) : 0;
  *height = frames->height > 0 ? static_cast<unsigned>(frames->height) : 0;
}

// Finds the source for an index or makes it on first use. The map holds it through a unique_ptr,
// so the returned pointer stays good when other sources are added. All sources record into the
// same context_, so their copies and the draw have to run one after another.
TextureSource* NVRender::GetSource(unsigned index) {
  auto it = sources_.find(index);
  if (it == sources_.end()) {
    it = sources_.emplace(index, std::make_unique<TextureSource>(index, device_.get(), &context_))
             .first;
  }
  return it->second.get();
}

void NVRender::SetSourceTexture(unsigned index, const FramePlanes& texture, unsigned colorspace,
                                unsigned range) {
  if (TextureSource* source = GetSource(index)) source->SetTexture(texture, colorspace, range);
}

// Like SetSourceTexture, but takes only the given rectangle of the surface, in pixels.
void NVRender::SetSourceTextureRegion(unsigned index, const FramePlanes& texture,
                                      unsigned colorspace, unsigned range, unsigned x, unsigned y,
                                      unsigned width, unsigned height) {
  if (TextureSource* source = GetSource(index)) {
    source->SetTextureRegion(texture, colorspace, range, x, y, width, height);
  }
}

// Opens the handle and, only if that gave 0, copies the shared texture right away. An error from
// opening is returned unchanged and no copy is tried.
int NVRender::SetSourceSharedHandle(unsigned index, int handle, bool keyed_mutex) {
  TextureSource* source = GetSource(index);
  if (source == nullptr) return -1;
  const int result = source->OpenSharedHandle(handle, keyed_mutex);
  return result == 0 ? source->CopySharedTexture() : result;
}

// Picks the pipeline for the source's kind and tells in `views` how many texture views its shader
// reads. The pipeline can be null even for a known kind, when CreatePipelines stopped before it,
// so the caller has to check it.
VkPipeline NVRender::SelectPipeline(const TextureSource& source, int* views) const {
  const bool bt601 = source.colorspace() == kColorSpaceBt601;
  const bool full = source.range() == kColorRangeFull;
  // Colour space 6 with range 2 gives the BT.601 full-range shader; colour space 1 with range 1
  // gives the BT.709 limited one.
  const VkPipeline nv12 = bt601 ? (full ? ps_nv12_601_full_ : ps_nv12_601_limited_)
                                : (full ? ps_nv12_709_full_ : ps_nv12_709_limited_);
  switch (source.kind()) {
    case TEXTURE_SOURCE_RGBA:
      *views = 1;
      return ps_rgba_;
    case TEXTURE_SOURCE_I420:
      *views = 3;
      return ps_i420_;
    case TEXTURE_SOURCE_NV12_COPY:
      *views = 2;
      return nv12;
    case TEXTURE_SOURCE_SHARED:
      // A shared texture has no fixed layout, so its format decides: two-plane formats go through
      // the NV12 shaders as luma and chroma, others are sampled as a single RGBA view. The 10-bit
      // format shares the 8-bit shaders because sampling yields normalized values in both cases.
      if (source.format() == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM ||
          source.format() == VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16) {
        *views = 2;
        return nv12;
      }
      *views = 1;
      return ps_rgba_;
    default:
      *views = 0;
      return VK_NULL_HANDLE;
  }
}

// Gives the texture in slot next_, making it at the target's size if the slot is empty. The slot
// is filled only on success, so a failure gives null for this frame and is tried again on the
// next.
gpu::SharedTexture* NVRender::NextTexture() {
  std::unique_ptr<gpu::SharedTexture>& texture = ring_.textures[next_];
  if (!texture) {
    auto made = std::make_unique<gpu::SharedTexture>();
    if (made->Create(device_.get(), target_format_, render_target_.spec().width,
                     render_target_.spec().height) != VK_SUCCESS) {
      return nullptr;
    }
    texture = std::move(made);
  }
  return texture.get();
}

// Draws a source over the cleared target, copies the result into the next shared texture and makes
// that texture current. The target must have been prepared by EnsureTarget and ClearTarget, and
// the source set, before this is called.
void NVRender::DrawSource(unsigned index, unsigned rotation) {
  auto it = sources_.find(index);
  if (it == sources_.end() || !it->second || !render_target_.valid()) return;
  const TextureSource& source = *it->second;
  const gpu::VulkanFunctions& vk = device_->vk();
  const uint32_t width = render_target_.spec().width;
  const uint32_t height = render_target_.spec().height;

  int view_count = 0;
  const VkPipeline pipeline = SelectPipeline(source, &view_count);
  // A missing object skips only the draw, not the frame: the barriers and the copy still run, and
  // the shared texture receives the target as it was cleared.
  bool can_draw = pipeline != VK_NULL_HANDLE && framebuffer_ != VK_NULL_HANDLE &&
                  descriptor_set_ != VK_NULL_HANDLE && sampler_ != VK_NULL_HANDLE &&
                  rotate_buffer_.valid() && source.vertex_buffer() != VK_NULL_HANDLE;
  for (int i = 0; i < view_count; ++i) can_draw = can_draw && source.view(i) != VK_NULL_HANDLE;
  // Fills the first 4 of the 16 bytes with the rotation in degrees, as the caller gave it. The
  // memory is coherent, so no flush is needed before the submit.
  if (rotate_buffer_.valid()) std::memcpy(rotate_buffer_.data(), &rotation, sizeof(rotation));
  if (can_draw) {
    // The previous frame's commands have finished, so the set is free to change.
    VkDescriptorBufferInfo constants = {rotate_buffer_.buffer(), 0, 16};
    VkDescriptorImageInfo sampler = {sampler_, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkDescriptorImageInfo images[3] = {};
    VkWriteDescriptorSet writes[5] = {};
    // Writes only the bindings the chosen shader reads: 0 to 2 for RGBA, 0 to 3 for NV12, all five
    // for I420. The others may keep stale descriptors from an earlier source, as Vulkan requires
    // valid ones only where the bound pipeline uses them.
    for (int i = 0; i < 2 + view_count; ++i) {
      writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[i].dstSet = descriptor_set_;
      writes[i].dstBinding = static_cast<uint32_t>(i);
      writes[i].descriptorCount = 1;
    }
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[0].pBufferInfo = &constants;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[1].pImageInfo = &sampler;
    for (int i = 0; i < view_count; ++i) {
      // The views must already be in the shader-read layout when the draw runs; no barrier here
      // puts them there.
      images[i] = {VK_NULL_HANDLE, source.view(i), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      writes[2 + i].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      writes[2 + i].pImageInfo = &images[i];
    }
    vk.vkUpdateDescriptorSets(device_->device(), static_cast<uint32_t>(2 + view_count), writes, 0,
                              nullptr);
  }

  // From here on the previous frame's texture is no longer this frame's: a failure below hands
  // over no texture rather than an older picture as this one.
  current_ = -1;
  // May be null. The draw is then still submitted, so the target's layout stays tracked, but
  // nothing is copied or handed over.
  gpu::SharedTexture* texture = NextTexture();
  VkCommandBuffer commands = context_.Begin();
  if (commands == VK_NULL_HANDLE) return;
  // Starts from the tracked layout and not from undefined, because the pass loads the pixels that
  // the clear wrote. The transfer-write access makes that clear visible to the blending.
  RecordTransition(vk, commands,
                   {render_target_.image(), render_target_.layout(),
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT});
  if (can_draw) {
    VkRenderPassBeginInfo pass = {};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = render_pass_;
    pass.framebuffer = framebuffer_;
    pass.renderArea = {{0, 0}, {width, height}};
    vk.vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    // Negative height: y grows downwards as in the quad, (0, 0) at the top-left.
    const VkViewport viewport = {
        0, static_cast<float>(height), static_cast<float>(width), -static_cast<float>(height), 0,
        1};
    // With a height of 1080 the viewport starts at 1080 and extends by -1080, so clip-space y = +1
    // lands on row 0 and y = -1 on the bottom edge.
    vk.vkCmdSetViewport(commands, 0, 1, &viewport);
    const VkRect2D scissor = {{0, 0}, {width, height}};
    vk.vkCmdSetScissor(commands, 0, 1, &scissor);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 1,
                               &descriptor_set_, 0, nullptr);
    const VkBuffer vertices = source.vertex_buffer();
    const VkDeviceSize offset = 0;
    vk.vkCmdBindVertexBuffers(commands, 0, 1, &vertices, &offset);
    // Six vertices without an index buffer: the two triangles of the quad.
    vk.vkCmdDraw(commands, 6, 1, 0, 0);
    vk.vkCmdEndRenderPass(commands);
  }
  RecordTransition(vk, commands,
                   {render_target_.image(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT});
  if (texture != nullptr) {
    // Its old picture is not needed: the copy replaces all of it.
    RecordTransition(vk, commands,
                     {texture->image().image(), VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT});
    // Both images have the same size, as NextTexture and EnsureTarget make the shared textures at
    // the target's size, so the copy covers all of it.
    gpu::RecordCopy(vk, commands, render_target_.image(), {0, 0}, texture->image().image(), width,
                    height);
    // Handed over to whoever imports it: another device, another process.
    RecordTransition(
        vk, commands,
        {texture->image().image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
         VK_ACCESS_TRANSFER_WRITE_BIT, 0, device_->queue_family(), VK_QUEUE_FAMILY_EXTERNAL});
  }
  // Submit returns only when the GPU is done, so the picture is complete before its fd can be
  // handed out. On failure neither layouts nor ring position change, and current_ stays -1.
  if (context_.Submit() != VK_SUCCESS) return;
  render_target_.set_layout(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  if (texture == nullptr) return;
  texture->image().set_layout(VK_IMAGE_LAYOUT_GENERAL);
  texture->set_frame_serial(++frame_serial_);
  // The slot becomes current and next_ moves on only after success, so a failed frame uses the
  // same slot again. With a ring of 3, the picture drawn into slot 0 is overwritten by the third
  // successful draw after it.
  current_ = static_cast<int>(next_);
  next_ = (next_ + 1) % ring_size_;
  // frames_left starts at 1 or more, so the count reaches exactly 0 once. Erasing frees the ring's
  // textures and yields the next element, which is why the loop header does not advance.
  for (auto retired = retired_.begin(); retired != retired_.end();) {
    retired = --retired->frames_left == 0 ? retired_.erase(retired) : retired + 1;
  }
}

// Returns 0 while no texture is current: before the first draw, after a resize or after a failed
// frame. The fd is not duplicated, so its number lasts as long as the texture in the ring or in
// retired_.
int NVRender::GetSharedHandle() const {
  return current_ >= 0 && ring_.textures[current_] ? ring_.textures[current_]->fd() : 0;
}

// Points into the current texture, null when there is none. The next draw selects another slot, so
// ask again after each frame.
const SharedTextureDesc* NVRender::GetSharedTextureDesc() const {
  return current_ >= 0 && ring_.textures[current_] ? &ring_.textures[current_]->desc() : nullptr;
}

// Describes a decoded frame as plane images for SetSourceTexture. VAAPI frames go through the DRM
// importer; Vulkan frames are used in place, without a copy. Any other format gives false.
bool NVRender::ReadFramePlanes(const AVFrame* frame, FramePlanes* planes) {
  if (frame == nullptr || frame->hw_frames_ctx == nullptr) return false;
  if (frame->format == AV_PIX_FMT_VAAPI) {
    // Made on the first VAAPI frame and then kept for later ones, so a Vulkan-only stream never
    // creates it.
    if (!drm_import_) drm_import_ = std::make_unique<DrmFrameImport>(device_.get());
    return drm_import_->Import(frame, planes);
  }
  if (frame->format != AV_PIX_FMT_VULKAN || frame->data[0] == nullptr) return false;
  const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
  // Only a cast. The `||` below reads act_dev after the type has been checked, since hwctx points
  // to a different structure for other device types.
  const auto* device = static_cast<const AVVulkanDeviceContext*>(frames->device_ctx->hwctx);
  // Images of another device cannot be used on this one.
  if (frames->device_ctx->type != AV_HWDEVICE_TYPE_VULKAN || device->act_dev != device_->device()) {
    return false;
  }
  // Both formats have exactly two planes, which the loop below relies on.
  if (frames->sw_format != AV_PIX_FMT_NV12 && frames->sw_format != AV_PIX_FMT_P010) return false;
  const VkFormat* formats = av_vkfmt_from_pixfmt(frames->sw_format);
  // For Vulkan frames FFmpeg stores a pointer to an AVVkFrame in data[0], not pixel data.
  auto* vk_frame = reinterpret_cast<AVVkFrame*>(frame->data[0]);
  // Each plane must be an image of its own. A frame with both planes in one multi-plane image has
  // only img[0] set and is turned down.
  if (formats == nullptr || vk_frame->img[0] == VK_NULL_HANDLE ||
      vk_frame->img[1] == VK_NULL_HANDLE) {
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    planes->image[i] = vk_frame->img[i];
    planes->format[i] = formats[i];
  }
  // The pool's size, padding included, as in GetTextureSize; cropping to the picture is left to
  // NVRenderFrame.
  planes->width = static_cast<uint32_t>(frames->width);
  planes->height = static_cast<uint32_t>(frames->height);
  // Borrowed from the frame, as are the images, so the caller must keep the frame alive while the
  // planes are in use.
  planes->vk_frame = vk_frame;
  return true;
}

// Returns null when no device can be opened or memory runs out. A converter whose pipelines failed
// is still returned. The caller owns it and ends it with DestroyNVRender.
NVRender* CreateNVRender(AVBufferRef* vulkan_device_ctx) {
  std::unique_ptr<gpu::GpuDevice> device = gpu::GpuDevice::Open(vulkan_device_ctx);
  if (!device) return nullptr;
  return new (std::nothrow) NVRender(std::move(device));
}

// Converts one frame and returns the fd of the shared texture that holds it, or 0 when there is
// none. A frame that is rejected here or by ReadFramePlanes leaves the previous texture current.
int NVRenderFrame(NVRender* render, AVFrame* frame, int rotation) {
  if (render == nullptr || frame == nullptr || frame->width <= 0 || frame->height <= 0) return 0;
  FramePlanes planes;
  if (!render->ReadFramePlanes(frame, &planes)) return 0;
  const auto width = static_cast<unsigned>(frame->width);
  const auto height = static_cast<unsigned>(frame->height);
  // A quarter turn exchanges the sides: a 1920x1080 frame at 90 degrees needs a 1080x1920 target.
  // Any other value keeps the frame's own shape.
  const bool swap = rotation == 90 || rotation == 270;
  // The result is not needed here. Without a valid target, ClearTarget and DrawSource return at
  // once, and since the ring was retired, GetSharedHandle gives 0.
  render->EnsureTarget(swap ? height : width, swap ? width : height);
  render->ClearTarget();
  // Decoder surfaces are aligned, by 16 or by more: whenever the surface is larger, copy only
  // the picture, so the padding rows and columns are never stretched into it.
  unsigned surface_width = 0;
  unsigned surface_height = 0;
  render->GetTextureSize(frame, &surface_width, &surface_height);
  // A 1920x1080 picture in a 1920x1088 surface takes the region path, leaving out the bottom 8
  // rows. Equal sizes, or an unknown surface size of 0, use the whole texture.
  if (surface_width >= 1 && surface_height >= 1 &&
      (surface_width > width || surface_height > height)) {
    render->SetSourceTextureRegion(0, planes, frame->colorspace, frame->color_range, 0, 0, width,
                                   height);
  } else {
    render->SetSourceTexture(0, planes, frame->colorspace, frame->color_range);
  }
  render->DrawSource(0, static_cast<unsigned>(rotation));
  return render->GetSharedHandle();
}

const SharedTextureDesc* NVRenderGetSharedTextureDesc(NVRender* render) {
  return render != nullptr ? render->GetSharedTextureDesc() : nullptr;
}

// Accepts null, as delete does. Fds and description pointers obtained from the converter must not
// be used after this.
void DestroyNVRender(NVRender* render) { delete render; }
